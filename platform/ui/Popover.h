#pragma once

#include "platform/ui/ViewController.h"

#include <QFrame>
#include <QObject>
#include <QPointer>

namespace platform {

// A floating panel with an arrow that points at a rectangle of a view. A transient one
// closes on a click elsewhere; an application-defined one stays until closed.
class Popover : public QObject {
    Q_OBJECT
public:
    explicit Popover(QObject* parent = nullptr);
    ~Popover() override;

    ViewController* contentViewController() const { return content_; }
    void setContentViewController(ViewController* controller);
    PopoverBehavior behavior() const { return behavior_; }
    void setBehavior(PopoverBehavior behavior) { behavior_ = behavior; }
    bool isShown() const;
    QWidget* panel() const { return panel_; }
    RectEdge shownEdge() const { return edge_; }

    void show(QRect positioningRect, QWidget* ofView, RectEdge preferredEdge);
    Q_INVOKABLE void close();
    Q_INVOKABLE void performClose(QObject* sender = nullptr) { Q_UNUSED(sender) close(); }

signals:
    void didClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class PopoverPanel;
    void panelHidden();
    void returnFocus();
    void watchWindow(QWidget* window);

    QPointer<ViewController> content_;
    PopoverBehavior behavior_ = PopoverBehavior::Transient;
    QPointer<QWidget> panel_;
    // The window the popover was shown from; it takes the popover with it when it goes.
    QPointer<QWidget> window_;
    QMetaObject::Connection windowGone_;
    RectEdge edge_ = RectEdge::MaxY;
};

} // namespace platform
