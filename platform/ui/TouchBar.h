#pragma once

#include "platform/ui/ValueSlider.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QAction;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace platform {

class TouchBar;

// One item of a touch bar, found by its identifier.
class TouchBarItem : public QObject {
    Q_OBJECT
public:
    QString identifier() const { return identifier_; }

protected:
    TouchBarItem(const QString& identifier, QObject* parent);

private:
    QString identifier_;
};

// An item showing a control of its own: a button, a text field. The item owns the view.
class CustomTouchBarItem : public TouchBarItem {
    Q_OBJECT
public:
    CustomTouchBarItem(const QString& identifier, QWidget* view, QObject* parent = nullptr);
    ~CustomTouchBarItem() override;

    QWidget* view() const { return view_; }

private:
    QPointer<QWidget> view_;
};

// An item showing a slider, with an optional label before it.
class SliderTouchBarItem : public TouchBarItem {
    Q_OBJECT
public:
    explicit SliderTouchBarItem(const QString& identifier, QObject* parent = nullptr);
    ~SliderTouchBarItem() override;

    ValueSlider* slider() const { return slider_; }
    QString label() const { return label_; }
    void setLabel(const QString& label);

signals:
    void labelChanged();

private:
    QPointer<ValueSlider> slider_;
    QString label_;
};

// An item shown as a button that opens a touch bar of its own in place of the bar that
// holds it; a close button (or Escape) brings the outer bar back.
class PopoverTouchBarItem : public TouchBarItem {
    Q_OBJECT
public:
    explicit PopoverTouchBarItem(const QString& identifier, QObject* parent = nullptr);

    TouchBar* popoverTouchBar() const { return popoverTouchBar_; }

    QString collapsedRepresentationLabel() const { return label_; }
    void setCollapsedRepresentationLabel(const QString& label);
    QIcon collapsedRepresentationImage() const { return image_; }
    void setCollapsedRepresentationImage(const QIcon& image);

    bool isPopoverShown() const { return shown_; }
    void showPopover();
    void dismissPopover();

signals:
    void popoverShownChanged(bool shown);
    void representationChanged();

private:
    TouchBar* popoverTouchBar_;
    QString label_;
    QIcon image_;
    bool shown_ = false;
};

// A window's touch bar: its items in the order shown, each found by identifier.
class TouchBar : public QObject {
    Q_OBJECT
public:
    explicit TouchBar(QObject* parent = nullptr);

    // Takes the item; an item whose identifier the bar already holds replaces that one.
    void addItem(TouchBarItem* item);
    QStringList defaultItemIdentifiers() const;
    QList<TouchBarItem*> items() const { return items_; }
    // The item of that identifier in this bar (not inside its popovers); none when missing.
    TouchBarItem* itemForIdentifier(const QString& identifier) const;

signals:
    void itemsChanged();

private:
    QList<TouchBarItem*> items_;
};

// Whether windows show their touch bar as a strip; one setting for every window, off
// until the user turns it on, remembered in the user defaults.
class TouchBarPreference : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showTouchBar READ showTouchBar WRITE setShowTouchBar NOTIFY showTouchBarChanged)
public:
    static inline const QString showTouchBarKey = QStringLiteral("showTouchBar");

    static TouchBarPreference& shared();

    bool showTouchBar() const;
    void setShowTouchBar(bool show);

    // The View menu's checkable "Show Touch Bar", kept in step with the setting.
    QAction* makeShowTouchBarAction(QObject* parent);

public slots:
    void toggleTouchBar();

signals:
    void showTouchBarChanged(bool show);

private:
    TouchBarPreference();
};

// The slim control strip along the bottom of a window that shows its touch bar with real
// controls. The window puts it in its layout; it shows and hides with the preference.
class TouchBarStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripHeight = 40;

    explicit TouchBarStrip(TouchBar* touchBar, QWidget* parent = nullptr);

    TouchBar* touchBar() const { return touchBar_; }
    // The bar on show: the window's, or the popover's while one is open.
    TouchBar* shownTouchBar() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void watch(TouchBar* bar);
    QWidget* widgetFor(TouchBarItem* item);
    PopoverTouchBarItem* openPopover() const;

    QPointer<TouchBar> touchBar_;
    QHBoxLayout* layout_;
    QToolButton* closeButton_;
    QHash<TouchBarItem*, QPointer<QWidget>> widgets_;
    QList<QPointer<QWidget>> placed_;
    QPointer<PopoverTouchBarItem> shownPopover_;
};

} // namespace platform
