// The preconfiguration file ("tindervale.ini" in the home folder) that an
// installer or an administrator writes: its group "preconfigure" read for
// the values the client looks up at start, and their %NAME% references
// expanded as the client does.
//
// Property: a value is one text (a comma is part of it, and a value written
// as another type, "@Variant(...)" and the like, is refused, not decoded).
#include "fuzz_qt.h"

#include "paths.h"
#include "preconfiguration.h"

#include <QFile>
#include <QStringList>

#include <unistd.h>

namespace {

const char *const kNames[] = {
    "PreconfigureDirectory",  "PreconfigureUsername",       "PreconfigureUserToken",
    "PreconfigureServerAddr", "PreconfigureComputerName",   "HideConfigurationWizard",
    "PreconfigureBlockSize",  "PreconfigureServerAddrOnly", "PreconfigureShibbolethLoginUrl",
};

} // namespace

extern "C" int LLVMFuzzerInitialize (int *argc, char ***argv)
{
    tvfuzz::init_qt ();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    static unsigned long serial = 0;
    const QString file = QString::fromStdString (tvfuzz::temp_dir ()) +
                         QStringLiteral ("/tindervale-%1.ini").arg (++serial);
    {
        QFile out (file);
        if (!out.open (QIODevice::WriteOnly))
            tvfuzz::fail ("cannot write the preconfiguration file");
        out.write (reinterpret_cast<const char *> (data), qint64 (size));
    }
    for (const char *name : kNames) {
        const QVariant value =
            readPreconfiguredIniValue (file, QLatin1String (name), QStringLiteral ("default"));
        TVFUZZ_CHECK (value.typeId () == QMetaType::QString);
        expandVars (value.toString ());
        value.toInt ();
        value.toBool ();
    }
    unlink (QFile::encodeName (file).constData ());
    return 0;
}
