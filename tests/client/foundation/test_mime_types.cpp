// The extension-to-media-type table and the icons chosen from file names.
#include "mime-types.h"

#include <QImage>
#include <QTest>

class MimeTypesTest : public QObject
{
    Q_OBJECT

private slots:
    void everyKeyLeadsToItsKind();
    void lookups_data();
    void lookups();
    void everyIconIsInTheBundle_data();
    void everyIconIsInTheBundle();
};

void MimeTypesTest::everyKeyLeadsToItsKind()
{
    // Every key of the table, by the icon kind its media type must lead to.
    // clang-format off
    const QList<QPair<QString, QString>> groups = {
        {"pdf",
          "pdf "},
        {"ms_word",
          "doc docm docx dot dotm dotx wiz "},
        {"ms_excel",
          "xlam xlb xls xlsb xlsm xlsx xlt xltm xltx "},
        {"ms_ppt",
          "potm potx ppa ppam pps ppsm ppsx ppt pptm pptx pwz sldm sldx "},
        {"zip",
          "7z rar tar zip "},
        {"image",
          "art bmp cdr cdt cpt cr2 crw djv djvu erf gif ico ief jng jpe jpeg jpg nef orf pat "
          "pbm pcx pgm png pnm ppm psd ras rgb svg svgz tif tiff wbmp xbm xpm xwd "},
        {"text",
          "323 asc bib boo brf c c++ cc cls cpp csh css csv cxx d diff etx gcd h h++ hh hpp hs "
          "htc htm html hxx ics icz jad java ksh lhs ltx manifest mml moc p pas patch pl pm pot "
          "py rtx scala sct sfv sgm sgml sh shtml sty tcl tex text tk tm tsv txt uls vcf vcs "
          "wml wmls wsc "},
        {"audio",
          "aif aifc aiff amr au awb axa csd flac gsm kar m3u m4a mid midi mp2 mp3 mpega mpga "
          "oga ogg orc pls ra ram rm sco sd2 sid snd spx wav wax wma "},
        {"video",
          "3gp asf asx avi axv dif dl dv fli flv gl lsf lsx m1v mkv mng mov movie mp4 mpa mpe "
          "mpeg mpg mpv mxu ogv qt ts webm wm wmv wmx wvx "},
        {"",
          "% a abw ai alc anx apk asn aso atom atomcat atomsrv b bak bat bcpio bin book bsd c3d "
          "cab cac cache cap cascii cat cbin cbr cbz cda cdf cdx cdy cef cer chm chrt cif class "
          "cmdf cml cod com cpa cpio crl crt csf csm csml ctab ctx cu cub cxf dat davmount dcr "
          "deb dir dll dmg dms dvi dx dxr emb embl eml ent eps eps2 eps3 epsf epsi es exe ez fb "
          "fbdoc fch fchk fig fm fodg fodp fods fodt frame frm gal gam gamin gan gau gcf gcg "
          "gen gf gjc gjf gnumeric gpt gsf gtar hdf hin hqx hta ica ice iges igs iii info inp "
          "ins iso isp ist istr jam jar jdx jmz jnlp js json key kil kin kml kmz kpr kpt ksp "
          "kwd kwt latex lha lin lyx lzh lzx m3g m3u8 maker man mcif mcm mdb me mesh mht mhtml "
          "mif mm mmd mmf mmod mol mol2 moo mop mopcrt mpc mph ms msh msi mvb mxf nb nbp nc nwc "
          "nws o obj oda odb odc odf odg odi odm odp ods odt ogx old one onepkg onetmp onetoc2 "
          "otg oth otp ots ott oxt oza p12 p7c p7r pac pcap pcf pcf.Z pdb pfa pfb pfx pgn pgp "
          "php php3 php3p php4 php5 phps pht phtml pk prf prt ps pyc pyo qgs qtl rb rd rdf rdp "
          "rhtml roff ros rpm rss rtf rxn sce sci scr sd sda sdc sdd sdf sdp sds sdw ser sgf "
          "sgl shar shp shx sik silo sis sisx sit sitx skd skm skp skt smf smi smil so spc spl "
          "sql src stc std sti stl stw sv4cpio sv4crc sw swf swfl sxc sxd sxg sxi sxm sxw t taz "
          "texi texinfo tgf tgz thmx torrent tr tsp udeb ustar val vcd vmd vms vor vrm vrml vsd "
          "wad wbxml wk wmd wmlc wmlsc wmz wp5 wpd wrl wsdl wz x3d x3db x3dv xcf xht xhtml xml "
          "xpdl xpi xsd xsl xspf xtel xul xyz zmt ~ "},
    };
    // clang-format on
    const QHash<QString, QString> &table = extensionMimeTable();
    // The table holds 546 keys.
    QCOMPARE(table.size(), 546);
    qsizetype listed = 0;
    for (const auto &[kind, keys] : groups) {
        // The trailing space after each group's last key would leave an empty piece, which
        // SkipEmptyParts drops.
        for (const QString &key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            ++listed;
            QVERIFY2(table.contains(key), qPrintable(key));
            // "pcf.Z" cannot be reached by name: the extension of
            // "x.pcf.Z" is "z".
            if (key != QLatin1String("pcf.Z"))
                QVERIFY2(fileIconName(QStringLiteral("x.") + key) == kind, qPrintable(key));
        }
    }
    // Each listed key was found in the table. Matching the count also catches a table key that no
    // group names, as long as no key is listed twice.
    QCOMPARE(listed, table.size());
}

void MimeTypesTest::lookups_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("iconV2");
    // clang-format off
    QTest::newRow("upper-case extension") << "Report.PDF"           << "application/pdf"               << "pdf"      << "pdf";
    // The extension is matched without regard to case, so "JpEg" finds jpeg.
    QTest::newRow("mixed case")           << "photo.JpEg"           << "image/jpeg"                    << "image"    << "image";
    // Version 2 shows plain text with the ms_word icon. This is the only row where the two
    // versions differ, and "main.C++" shows the same thing.
    QTest::newRow("text")                 << "notes.txt"            << "text/plain"                    << "text"     << "ms_word";
    QTest::newRow("office document")      << "slides.pptx"          << "application/vnd.openxmlformats-officedocument.presentationml.presentation" << "ms_ppt" << "ms_ppt";
    // Only the part after the last dot is looked up. "gz" is not in the table, so the type is
    // empty and the icon is "unknown".
    QTest::newRow("last dot counts")      << "archive.tar.gz"       << ""                              << "unknown"  << "unknown";
    QTest::newRow("several dots")         << "report.final.v2.docx" << "application/vnd.openxmlformats-officedocument.wordprocessingml.document" << "ms_word" << "ms_word";
    // tgz has a media type that leads to no icon kind. The icon paths then use "unknown", whereas
    // fileIconName gives "".
    QTest::newRow("type without kind")    << "backup.tgz"           << "application/x-gtar-compressed" << "unknown"  << "unknown";
    QTest::newRow("open document")        << "data.odt"             << "application/vnd.oasis.opendocument.text" << "unknown" << "unknown";
    // The kind comes from the top-level type "video" even though the subtype is unusual.
    QTest::newRow("video by top type")    << "clip.ts"              << "video/MP2T"                    << "video"    << "video";
    // application/x-tar still leads to the zip icon.
    QTest::newRow("tar is an archive")    << "src.tar"              << "application/x-tar"             << "zip"      << "zip";
    QTest::newRow("symbols as keys")      << "draft.~"              << "application/x-trash"           << "unknown"  << "unknown";
    QTest::newRow("plus signs")           << "main.C++"             << "text/x-c++src"                 << "text"     << "ms_word";
    QTest::newRow("no extension")         << "README"               << ""                              << "unknown"  << "unknown";
    // A dot in a folder name gives no extension; only the last path component counts.
    QTest::newRow("dot only in folder")   << "my.docs/README"       << ""                              << "unknown"  << "unknown";
    QTest::newRow("path with extension")  << "/a.b/c/song.mp3"      << "audio/mpeg"                    << "audio"    << "audio";
    // A trailing dot leaves an empty extension, which matches no key.
    QTest::newRow("trailing dot")         << "file."                << ""                              << "unknown"  << "unknown";
    QTest::newRow("empty")                << ""                     << ""                              << "unknown"  << "unknown";
    // clang-format on
}

void MimeTypesTest::lookups()
{
    QFETCH(QString, name);
    QFETCH(QString, mime);
    QFETCH(QString, icon);
    QFETCH(QString, iconV2);
    QCOMPARE(mimeTypeFromFileName(name), mime);
    // Both icon sets use the same file_<kind>.png naming and differ only in folder.
    QCOMPARE(getIconPathByFileName(name), QStringLiteral(":/images/files/file_%1.png").arg(icon));
    QCOMPARE(getIconPathByFileNameV2(name),
             QStringLiteral(":/images/files_v2/file_%1.png").arg(iconV2));
}

void MimeTypesTest::everyIconIsInTheBundle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    // "folder" and "folder_readonly" are never chosen from a file name, but they must still be
    // bundled in both sets.
    const QStringList names
            = {"pdf",    "image",    "text", "audio",   "video",  "ms_word",
               "ms_ppt", "ms_excel", "zip",  "unknown", "folder", "folder_readonly"};
    for (const QString &name : names) {
        const QString v1 = QStringLiteral(":/images/files/file_%1.png").arg(name);
        const QString v2 = QStringLiteral(":/images/files_v2/file_%1.png").arg(name);
        // Each name adds two rows: the version 1 image at 36 px and the version 2 image at 28 px.
        QTest::newRow(qPrintable(v1)) << v1 << 36;
        QTest::newRow(qPrintable(v2)) << v2 << 28;
    }
}

void MimeTypesTest::everyIconIsInTheBundle()
{
    QFETCH(QString, path);
    QFETCH(int, size);
    // A path missing from the resources gives a null QImage of size 0×0, so this also checks that
    // the file exists.
    QCOMPARE(QImage(path).size(), QSize(size, size));
    QString doubled = path;
    // The @2x file must be exactly twice the size, for example 36→72 and 28→56.
    doubled.replace(QLatin1String(".png"), QLatin1String("@2x.png"));
    QCOMPARE(QImage(doubled).size(), QSize(2 * size, 2 * size));
}

QTEST_GUILESS_MAIN(MimeTypesTest)
#include "test_mime_types.moc"
