// The link dialogs in a real X server: the internal link, the share link
// shown (with "Direct Download" ticked) and to be made, and the upload link.
#include "icon-font.h"
#include "lumivar-link-dialog.h"
#include "screenshot.h"
#include "shared-link-dialog.h"
#include "upload-link-dialog.h"

#include <QCheckBox>
#include <QTest>

using namespace tvtest;

class LinkDialogScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void internalLink();
    void shareLinkShown();
    void shareLinkToMake();
    void uploadLink();
};

void LinkDialogScreenshots::initTestCase()
{
    // Checked once before any shot: if the icon font is not ready, QtTest fails here and skips
    // every screenshot function.
    QVERIFY(IconFont::instance()->isReady());
}

void LinkDialogScreenshots::internalLink()
{
    // The dialog gets a web link and a link of the desktop URL scheme whose path is
    // percent-encoded.
    LumivarLinkDialog dialog("https://files.example.org/smart-link/0f6c2a1e/Quarterly%20report.odt",
                             "tindervale://openfile?repo_id=0b9bc2b1-6b2a-4b8e-9bd4-8f1f3c0e9a11"
                             "&path=%2FReports%2FQuarterly%20report.odt");
    // saveScreenshot returns the captured image, and a null image fails the case.
    QVERIFY(!saveScreenshot(&dialog, "internal-link").isNull());
}

void LinkDialogScreenshots::shareLinkShown()
{
    SharedLinkDialog dialog(Account(), "https://files.example.org/f/9a8b7c6d5e/", "repo",
                            "%2Fa.odt");
    // The box is clicked only while unticked, so the shot shows it ticked whatever its first
    // state; click() goes through the same clicked signal as a user's click.
    for (QCheckBox *box : dialog.findChildren<QCheckBox *>())
        if (box->text() == "Direct Download" && !box->isChecked())
            box->click();
    QVERIFY(!saveScreenshot(&dialog, "share-link-shown").isNull());
}

void LinkDialogScreenshots::shareLinkToMake()
{
    // An empty link gives the face for making a link, with the password and expiry fields.
    SharedLinkDialog dialog(Account(), QString(), "repo", "%2Fa.odt");
    QVERIFY(!saveScreenshot(&dialog, "share-link-to-make").isNull());
}

void LinkDialogScreenshots::uploadLink()
{
    UploadLinkDialog dialog("https://files.example.org/u/d/5e6f7a8b9c/");
    QVERIFY(!saveScreenshot(&dialog, "upload-link").isNull());
}

QTEST_MAIN(LinkDialogScreenshots)
#include "test_link_dialog_screenshots.moc"
