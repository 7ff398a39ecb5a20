// Alerts about a file name it, and are wide enough for their titles.
#include "platform/ui/AlertWidth.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "tests/documents/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::runUntil;

namespace {

// Returns the first visible top-level QMessageBox named errorAlert, or nullptr when none shows.
// The tests poll it both while waiting for an alert and after closing one.
QMessageBox* visibleAlert()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->objectName() == QStringLiteral("errorAlert"))
            return box;
    }
    return nullptr;
}

// Adds to PlayerDocumentTest a temporary folder for broken files and a long application display
// name, which TearDown restores.
class Alerts : public player_testing::PlayerDocumentTest {
protected:
    void SetUp() override
    {
        PlayerDocumentTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Far wider than the alert's text: the title alone must set the width.
        previousName = QGuiApplication::applicationDisplayName();
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Audio Wendle, a program whose name is far longer than its alert"));
    }
    void TearDown() override
    {
        // Closes every error alert still showing, for instance after a failed assertion, so none
        // carries into the next test.
        while (QMessageBox* alert = visibleAlert())
            alert->close();
        QGuiApplication::setApplicationDisplayName(previousName);
        PlayerDocumentTest::TearDown();
    }
    // Writes 4096 bytes of x under the given name in the temporary folder and returns the path.
    // The tests expect such a file to fail to open.
    QString brokenFile(const QString& name)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        return path;
    }
    QTemporaryDir dir;
    QString previousName;
};

TEST_F(Alerts, AnAlertAboutAFileNamesItAndFitsItsTitle)
{
    struct Case {
        const char* what;
        std::function<void(const QUrl&)> open;
    };
    // One URL opened with display, and a list of URLs: both ways must report the failure with the
    // same alert.
    const Case cases[] = {
        {"opened alone", [](const QUrl& url) { platform::DocumentController::shared().openDocumentWithContentsOfURL(url, true); }},
        {"opened among files", [](const QUrl& url) { platform::DocumentController::shared().openDocuments({url}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = brokenFile(QStringLiteral("x.flac"));
        c.open(QUrl::fromLocalFile(path));
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(runUntil([&] { return (alert = visibleAlert()) != nullptr; }, 10s));
        // The path may appear in either the text or the informative text, written with the
        // platform's native separators.
        EXPECT_TRUE((alert->text() + u'\n' + alert->informativeText()).contains(QDir::toNativeSeparators(path)))
            << alert->text().toStdString() << " / " << alert->informativeText().toStdString();
        // The title, as the window shows it, must contain the long display name. The alert must be
        // wider than that title measured in its own font made bold.
        const QString title = platform::shownWindowTitle(alert->windowTitle());
        EXPECT_TRUE(title.contains(QGuiApplication::applicationDisplayName()));
        QFont bold = alert->font();
        bold.setBold(true);
        EXPECT_GT(alert->width(), QFontMetrics(bold).horizontalAdvance(title));
        alert->close();
        ASSERT_TRUE(runUntil([&] { return visibleAlert() == nullptr; }, 10s));
    }
}

// A file opened alone whose window showed before it answered (at launch, or a file that
// did not answer at once) and that then turns out not to play: its error names it, and its
// window goes, as for a file known not to play before its window shows.
TEST_F(Alerts, AFileOpenedAloneThatTurnsOutNotToPlayGetsItsAlertNotAWindow)
{
    // Each pass makes the window show before the file answers: at launch through a
    // DecodingLibrariesLoading, otherwise through a HeldFile on the path. Emplacing them into the
    // optionals ties each one to its own pass.
    for (const bool atLaunch : {true, false}) {
        SCOPED_TRACE(atLaunch ? "at launch" : "a file that answers late");
        const QString path = brokenFile(atLaunch ? QStringLiteral("launch.flac") : QStringLiteral("held.flac"));
        std::optional<player_testing::DecodingLibrariesLoading> loading;
        std::optional<player_testing::HeldFile> holder;
        if (atLaunch) {
            loading.emplace();
        } else {
            holder.emplace(path);
            if (!holder->held())
                continue; // no file leases here
            useTheProgramsWaits();
        }
        platform::DocumentController::shared().openDocumentWithContentsOfURL(QUrl::fromLocalFile(path), true);
        // The precondition: exactly one document, whose window is already visible before the file
        // has answered.
        ASSERT_EQ(platform::DocumentController::shared().documents().size(), 1) << "the window waited for the file";
        EXPECT_TRUE(platform::DocumentController::shared().documents().first()->windowForSheet()->isVisible());
        // Releasing the hold lets the file answer. The opening then fails and the alert appears;
        // the 60-second limit covers that wait.
        if (holder)
            holder->release();

        QMessageBox* alert = nullptr;
        ASSERT_TRUE(runUntil([&] { return (alert = visibleAlert()) != nullptr; }, 60s));
        EXPECT_TRUE(alert->informativeText().contains(QDir::toNativeSeparators(path))) << alert->informativeText().toStdString();
        // The document goes too, and afterwards the alert is the only visible top-level widget.
        EXPECT_TRUE(runUntil([] { return platform::DocumentController::shared().documents().isEmpty(); }));
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->isVisible() && window != alert) << window->windowTitle().toStdString();
        alert->close();
        ASSERT_TRUE(runUntil([&] { return visibleAlert() == nullptr; }, 10s));
        player_testing::waitForOrdinaryFiles();
    }
}

// A file that cannot be opened among others (at launch, say): its alert stays in front of
// the windows the others open after it, where the window manager would put them on top.
TEST_F(Alerts, AnAlertStaysInFrontOfTheWindowsOpenedAfterIt)
{
    const QString broken = brokenFile(QStringLiteral("broken.flac"));
    // The broken file is listed first, so its alert shows before the playable fixture's window
    // opens.
    platform::DocumentController::shared().openDocuments(
        {QUrl::fromLocalFile(broken), QUrl::fromLocalFile(testing_support::fixture(QStringLiteral("tone.flac")))});
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(runUntil([&] { return (alert = visibleAlert()) != nullptr; }, 10s));
    ASSERT_TRUE(runUntil([] { return platform::DocumentController::shared().documents().size() == 1; }, 60s));
    QWidget* window = platform::DocumentController::shared().documents().first()->windowForSheet();
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }, 60s));
    // The alert must end up as the active window even after the later window appears; if not, the
    // message names whichever window is active.
    EXPECT_TRUE(runUntil([&] { return QApplication::activeWindow() == alert; }, 10s))
        << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "none");
    alert->close();
    ASSERT_TRUE(runUntil([&] { return visibleAlert() == nullptr; }, 10s));
    player_testing::waitForOrdinaryFiles();
}

} // namespace
