#include "system-proxy-file.h"

#include <platform/files.h>

#include <jansson.h>

#include <memory>
#include <string>

namespace {

const char kNoProxyText[] = "{\"type\": \"none\"}";

struct JsonDeleter
{
    void operator()(json_t *value) const { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

json_t *jsonText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return json_stringn(utf8.constData(), size_t(utf8.size()));
}

} // namespace

QByteArray systemProxyFileText(const QNetworkProxy *proxy)
{
    if (!proxy)
        return kNoProxyText;
    const bool http = proxy->type() == QNetworkProxy::HttpProxy
                      || proxy->type() == QNetworkProxy::HttpCachingProxy;
    // Inserted in the order the file shows them; the _new setters take the
    // values' references, and a null value makes the object incomplete.
    JsonPtr object(json_object());
    if (!object || json_object_set_new(object.get(), "type", json_string(http ? "http" : "socks"))
        || json_object_set_new(object.get(), "addr", jsonText(proxy->hostName()))
        || json_object_set_new(object.get(), "port", json_integer(proxy->port()))
        || json_object_set_new(object.get(), "username", jsonText(proxy->user()))
        || json_object_set_new(object.get(), "password", jsonText(proxy->password())))
        return kNoProxyText;
    // Without JSON_COMPACT and JSON_INDENT the text is one line with ", "
    // and ": " between the items.
    char *dumped = json_dumps(object.get(), JSON_PRESERVE_ORDER);
    if (!dumped)
        return kNoProxyText;
    const QByteArray text(dumped);
    free(dumped);
    return text;
}

bool writeSystemProxyFile(const QString &path, const QByteArray &text)
{
    std::string err;
    if (platform::write_file_atomic(path.toStdString(), text.toStdString(), 0600, &err) < 0) {
        qWarning("Failed to write the system proxy file: %s", err.c_str());
        return false;
    }
    return true;
}
