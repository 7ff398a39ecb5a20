#pragma once

#include "app/AppScenes.h"
#include "engine/AudioEqualizer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/Document.h"

#include <QApplication>
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

namespace shell_testing {

inline void registerScenesOnce()
{
    static const bool registered = [] {
        registerAppScenes();
        return true;
    }();
    (void)registered;
}

// Links the program hands to the desktop, kept instead of opened.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    OpenedLinks()
    {
        for (const char* scheme : {"http", "https", "appstream"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~OpenedLinks() override
    {
        for (const char* scheme : {"http", "https", "appstream"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// A document that reads any file and keeps where it came from.
class RecordingDocument : public platform::Document {
public:
    std::expected<void, platform::Error> readFromURL(const QUrl&, const QString&) override { return {}; }
};

// Fresh preferences and equalizer, every top-level window and document gone afterwards.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerScenesOnce();
        platform::UserDefaults::standard().resetForTesting();
        AudioEqualizer::shared().resetForTesting();
        platform::DocumentController::shared().setDocumentFactory([] { return new RecordingDocument; });
    }
    void TearDown() override
    {
        auto& controller = platform::DocumentController::shared();
        for (platform::Document* document : controller.documents()) {
            controller.removeDocument(document);
            delete document;
        }
        controller.setDocumentFactory({});
        for (QWidget* widget : QApplication::topLevelWidgets())
            widget->close();
        QApplication::processEvents();
        platform::UserDefaults::standard().resetForTesting();
        AudioEqualizer::shared().resetForTesting();
    }
};

} // namespace shell_testing
