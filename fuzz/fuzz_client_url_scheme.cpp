// Links of the client's URL scheme ("tindervale://openfile?..."), as the
// desktop hands them over on the command line: the text is read as a URL
// the way the client reads it (tolerant) and checked by the link reader.
//
// Properties: a link that passes names a UUID library and a relative path
// without ".." components; and the client's own link to any library path
// that passes the path rule reads back as exactly that path, normalised.
#include "fuzz_qt.h"

#include "open-file-link.h"
#include "urls.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

namespace {

const char kRepoId[] = "0b9bc2b1-6b2a-4b8e-9bd4-8f1f3c0e9a11";

void checkLink (const OpenFileLink &link)
{
    TVFUZZ_CHECK (link.repoId.size () == 36 && !QUuid::fromString (link.repoId).isNull ());
    TVFUZZ_CHECK (!link.path.isEmpty () && !link.path.startsWith (QLatin1Char ('/')));
    TVFUZZ_CHECK (!link.path.contains (QChar (u'\0')));
    static const QRegularExpression separators (QStringLiteral ("[/\\\\]"));
    const QStringList parts = link.path.split (separators);
    TVFUZZ_CHECK (!parts.contains (QStringLiteral ("..")));
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int *argc, char ***argv)
{
    tvfuzz::init_qt ();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    const QString text =
        QString::fromUtf8 (reinterpret_cast<const char *> (data), qsizetype (size));

    OpenFileLink link;
    QString reason;
    if (parseOpenFileLink (QUrl (text, QUrl::TolerantMode), &link, &reason))
        checkLink (link);
    else
        TVFUZZ_CHECK (!reason.isEmpty ());

    // The same text as a path inside a library, in the client's own link.
    const QString expected = normalizedLinkPath (text);
    OpenFileLink own;
    const bool read =
        parseOpenFileLink (makeOpenLocalFileUrl (QLatin1String (kRepoId), text), &own, &reason);
    TVFUZZ_CHECK (read == !expected.isEmpty ());
    if (read) {
        checkLink (own);
        TVFUZZ_CHECK (own.repoId == QLatin1String (kRepoId));
        TVFUZZ_CHECK (own.path == expected);
    }
    return 0;
}
