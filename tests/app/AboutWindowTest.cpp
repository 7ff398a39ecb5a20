/*
 * Tests the about window, which is built from the Main storyboard, and the view controller behind
 * it. The checks cover the texts the controller reads from the bundle and how it formats the
 * version. They also cover the accessible credits view, the two link actions, and the styling and
 * recentring of the window on each show. The remaining tests check how credits are coloured, what
 * a failed credits load does, and that menu segues open at most one about window and one
 * preferences window. Each test reaches the window controller through controller and the view
 * controller through content.
 */
#include "ShellTestSupport.h"
#include "app/AboutViewController.h"
#include "app/AppDelegate.h"
#include "app/ShellControllers.h"
#include "app/StoryboardIdentifiers.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

#include <QAccessible>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <memory>

namespace {

using shell_testing::OpenedLinks;

class AboutWindow : public shell_testing::WindowTest<AboutWindowController, AboutViewController> {
protected:
    // The factory instantiates the about window controller from the Main storyboard by its
    // identifier, typed as AboutWindowController.
    AboutWindow() : WindowTest([] {
        return platform::Storyboard::storyboardWithName(QStringLiteral("Main"))
            .instantiate<AboutWindowController>(StoryboardIdentifiers::aboutWindowController);
    })
    {
    }

    // Every character's colour, with the text it belongs to.
    static QList<std::pair<QString, QColor>> colours(const QTextDocument& document)
    {
        // Walks every block and then every fragment in it. A fragment is a run of characters with
        // one format, so "plain **bold**" gives two entries, each with its own foreground colour.
        QList<std::pair<QString, QColor>> list;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                list.append({it.fragment().text(), it.fragment().charFormat().foreground().color()});
        return list;
    }
};

TEST_F(AboutWindow, TextsFromTheBundle)
{
    EXPECT_EQ(content->appName().toString(), QStringLiteral("Audio Wendle"));
    EXPECT_EQ(content->appVersion(), QStringLiteral("Version 0.1.0 (1)"));
    EXPECT_TRUE(content->appCopyright().toString().startsWith(QStringLiteral("Copyright")));
    EXPECT_EQ(content->visitWebSiteButtonTitle(), QStringLiteral("Visit the Korvane Website"));
    EXPECT_EQ(content->rateAppButtonTitle(), QStringLiteral("Rate in the App Store"));
    // The version is also readable through the Qt property system under the name appVersion, and
    // it must match the getter.
    EXPECT_EQ(content->property("appVersion").toString(), content->appVersion());

    // versionText formats "Version <version> (<build>)" only when both values are strings. A
    // missing value, or a build given as the int 210, gives "Unknown". "%@" comes out literally,
    // so the version is not treated as a format.
    struct Case {
        QVariant version;
        QVariant build;
        const char* text;
    };
    const Case cases[] = {
        {QStringLiteral("2.1"), QStringLiteral("210"), "Version 2.1 (210)"},
        {QStringLiteral("2.1"), QVariant(), "Unknown"},
        {QStringLiteral("2.1"), 210, "Unknown"},
        {QVariant(), QStringLiteral("210"), "Unknown"},
        {QStringLiteral("%@"), QStringLiteral("7"), "Version %@ (7)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AboutViewController::versionText(c.version, c.build), QString::fromUtf8(c.text)) << c.text;
}

// The credits, where the window opens with the focus, say what they are and read whole.
TEST_F(AboutWindow, CreditsReadByNameAndText)
{
    show();
    // The credits view must have an accessible name. Its text interface must expose the whole
    // text, read here from 0 up to characterCount.
    QAccessibleInterface* credits = QAccessible::queryAccessibleInterface(content->creditsTextView);
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->text(QAccessible::Name), QStringLiteral("Credits"));
    ASSERT_NE(credits->textInterface(), nullptr);
    EXPECT_TRUE(credits->textInterface()->text(0, credits->textInterface()->characterCount()).contains(QStringLiteral("FFmpeg")));
}

TEST_F(AboutWindow, BothLinksGoToTheDesktop)
{
    OpenedLinks links;
    content->visitKorvaneWebsite();
    content->rateInAppStore();
    // The two actions are compared in call order: the website action first, then the rating
    // action.
    EXPECT_EQ(links.urls, (QList<QUrl>{QUrl(QStringLiteral("https://audiowendle.org")),
                                       QUrl(QStringLiteral("appstream://org.audiowendle.AudioWendle"))}));
}

TEST_F(AboutWindow, EveryShowingStylesAndCentresTheWindow)
{
    show();
    platform::Window* window = controller->window();
    shell_testing::expectBareTitleBar(window);

    // The window is moved 120, 80 away from where the first show placed it, then hidden and shown
    // again. Ending back at the centred point shows that every show recentres it.
    const QPoint centred = window->pos();
    window->move(centred + QPoint(120, 80));
    window->hide();
    show();
    EXPECT_EQ(window->pos(), centred);
}

TEST_F(AboutWindow, CreditsAreShownInTheLabelColour)
{
    show();
    const QTextDocument& shown = *content->creditsTextView->document();
    EXPECT_TRUE(shown.toPlainText().contains(QStringLiteral("The Audio Wendle developers")));
    for (const char* library : {"Qt", "FFmpeg", "SDL", "libplist", "MPD"})
        EXPECT_TRUE(shown.toPlainText().contains(QString::fromLatin1(library))) << library;
    // The label colour comes from the window's effective appearance, and every fragment of the
    // bundled credits must use it.
    const QColor label = platform::effectiveAppearance(controller->window()).labelColor();
    for (const auto& [text, colour] : colours(shown))
        EXPECT_EQ(colour, label) << text.toStdString();

    // A file with colours of its own loses them.
    const QColor other(10, 200, 30);
    // The file sets colours of its own, and loading it with an explicit colour overrides each one.
    // WENDLE_SOURCE_DIR is pasted in front of the path as a string literal at compile time.
    ASSERT_TRUE(content->loadCredits(QStringLiteral(WENDLE_SOURCE_DIR "/tests/fixtures/rtf/hand-made.rtf"), other));
    EXPECT_TRUE(shown.toPlainText().startsWith(QStringLiteral("Credits")));
    for (const auto& [text, colour] : colours(shown))
        EXPECT_EQ(colour, other) << text.toStdString();
}

TEST_F(AboutWindow, UnreadableCreditsLeaveTheViewAsItWas)
{
    show();
    const QString before = content->creditsTextView->toPlainText();
    ASSERT_FALSE(before.isEmpty());
    QTemporaryDir folder;
    const QString broken = folder.filePath(QStringLiteral("Credits.rtf"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An RTF header with unclosed groups, so the parser meets the end of input mid-document.
    file.write("{\\rtf1 cut short {\\b here");
    file.close();

    platform::LogCapture log;
    EXPECT_FALSE(content->loadCredits(broken, Qt::black));
    EXPECT_FALSE(content->loadCredits(folder.filePath(QStringLiteral("missing.rtf")), Qt::black));
    // The broken file and the missing file each fail and each log creditsFailureLine once, hence
    // the count of 2. The view keeps its earlier text.
    EXPECT_EQ(log.lines().count(AboutViewController::creditsFailureLine), 2);
    EXPECT_EQ(content->creditsTextView->toPlainText(), before);
}

TEST_F(AboutWindow, TheMenuOpensOneAboutAndOnePreferencesWindow)
{
    AppDelegate delegate;
    // The typed null pointer only carries a type: decltype(kind) is the pointer type that the
    // dynamic_cast tests each visible window's controller against.
    const auto visible = [](auto* kind) {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && dynamic_cast<decltype(kind)>(platform::Window::controllerOf(w)))
                ++count;
        return count;
    };
    for (const QString& segue : {MenuSegueIdentifiers::showAbout, MenuSegueIdentifiers::showPreferences}) {
        // The first segue shows its window. The same segue is refused while that window is still
        // visible.
        EXPECT_TRUE(platform::Storyboard::performSegue(segue, &delegate, nullptr));
        EXPECT_FALSE(platform::Storyboard::performSegue(segue, &delegate, nullptr));
    }
    EXPECT_EQ(visible(static_cast<AboutWindowController*>(nullptr)), 1);
    EXPECT_EQ(visible(static_cast<PreferencesWindowController*>(nullptr)), 1);
}

} // namespace
