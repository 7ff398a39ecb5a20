#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include "platform/ui/Document.h"

namespace platform {

class Document;
class StateCoder;
class ViewController;
class Window;

// Owns one window (Qt parentage aside, the window is deleted with the controller).
// windowDidLoad runs once the window and its content exist.
class WindowController : public QObject {
    Q_OBJECT
public:
    explicit WindowController(QObject* parent = nullptr);
    ~WindowController() override;

    // Made on first use (makeWindow, then windowDidLoad).
    Window* window();
    bool isWindowLoaded() const { return !window_.isNull(); }
    ViewController* contentViewController();

    Document* document() const { return document_; }
    void setDocument(Document* document) { document_ = document; }

    QString identifier() const { return identifier_; }
    void setIdentifier(const QString& identifier) { identifier_ = identifier; }

    // New windows are placed down and right of the last one when set.
    bool shouldCascadeWindows() const { return cascade_; }
    void setShouldCascadeWindows(bool cascade);
    void setWindowFrameAutosaveName(const QString& name);

    Q_INVOKABLE void showWindow(QObject* sender = nullptr);
    void close();
    // The window goes without its document asking to save first (the window's own
    // delegate may still keep it).
    void closeWithoutAsking();

    // Window restoration hooks.
    virtual void encodeRestorableState(StateCoder& coder) const;
    virtual void restoreState(const StateCoder& coder);

signals:
    void windowWillClose();

protected:
    // Makes the window; the default makes a plain one. Scenes override it.
    virtual Window* makeWindow();
    virtual void windowDidLoad() {}
    // Asked before the window closes; no keeps it open.
    virtual bool windowShouldClose() { return true; }

private:
    friend class Window;
    bool shouldClose();
    void windowClosed();

    QPointer<Window> window_;
    QPointer<Document> document_;
    QString identifier_;
    bool cascade_ = false;
    bool closeConfirmed_ = false;
};

} // namespace platform
