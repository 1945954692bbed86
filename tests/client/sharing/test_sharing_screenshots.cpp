// The share dialog shown in a real X server: sharing to users with shares
// listed and the completer's list open, and sharing to groups.
#include "avatar-service.h"
#include "private-share-dialog.h"
#include "screenshot.h"
#include "share-fakes.h"
#include "shared-items-view.h"
#include "user-name-completer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

// Each slot builds a share dialog on fake requests, answers those requests by emitting their
// success signals, and saves screenshots of what is then on screen.
class SharingScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void toUsers();
    void toGroups();

private:
    // Both dialogs belong to this account; its requests go to the fakes each test creates, not to
    // this address.
    Account m_account{QUrl("https://files.example.org/"), "ann@example.org", "token"};
    AvatarService m_avatars{nullptr};
};

void SharingScreenshotsTest::toUsers()
{
    FakeShareRequests requests;
    // The second argument is false here and true in toGroups, the group case.
    PrivateShareDialog dialog(SharedFolder{m_account, "repo", "Photos", "/Holidays/2026"}, false,
                              &requests, &m_avatars);
    // The dialog has asked for its shared items by the time it is built, so request 0 exists; no
    // group shares and three user shares fill the list before the first screenshot.
    emit requests.sharedItemRequests[0]->success(
            {}, {userShare("bob@example.org", "Bob Berg", ReadOnly),
                 userShare("carl@example.org", "Carl Common", ReadWrite),
                 userShare("dora@example.org", "Dora Dahl", ReadWrite)});
    QVERIFY(!tvtest::saveScreenshot(&dialog, "users").isNull());

    auto *input = dialog.findChild<QLineEdit *>("mUsernameInputBar");
    input->setFocus();
    QTest::keyClicks(input, "e");
    // The completer searches only after a typing pause, so the test waits for the request instead
    // of checking at once.
    QTRY_COMPARE(requests.searches.size(), 1);
    emit requests.searches[0]->success({shareUser("eve@example.org", "Eve Ek"),
                                        shareUser("erik@example.org", "Erik Eld"),
                                        shareUser("ella@example.org", "Ella Edge")});
    auto *completer = dialog.findChild<LumivarUserNameCompleter *>();
    QVERIFY(completer->popup()->isVisible());
    QVERIFY(!tvtest::saveScreenshot(completer->popup(), "completer").isNull());

    // Both windows as the user sees them: the list under the field.
    QTest::qWait(200);
    // The popup is its own window, so the grab covers the union of both frames and takes that
    // rectangle from the whole screen.
    const QRect area = dialog.frameGeometry().united(completer->popup()->frameGeometry());
    const QPixmap screen
            = dialog.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    QVERIFY(screen.save(tvtest::screenshotPath("users-completer-open")));
}

void SharingScreenshotsTest::toGroups()
{
    FakeShareRequests requests;
    PrivateShareDialog dialog(SharedFolder{m_account, "repo", "Photos", "/"}, true, &requests,
                              &m_avatars);
    LumivarGroup team;
    team.id = 3;
    team.name = "Team";
    team.owner = "ann@example.org";
    // The group list is asked for when the dialog is built; it is answered with the one group that
    // the share below names.
    emit requests.groupRequests[0]->success({team});
    GroupShareInfo share;
    share.group = team;
    share.permission = ReadWrite;
    // One group share and no user shares, so only the group part is filled.
    emit requests.sharedItemRequests[0]->success({share}, {});
    QVERIFY(!tvtest::saveScreenshot(&dialog, "groups").isNull());
}

QTEST_MAIN(SharingScreenshotsTest)
#include "test_sharing_screenshots.moc"
