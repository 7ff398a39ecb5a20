/*
 * Models touch bars as ordered item lists and shows the bar on display as a strip of real widgets.
 * A TouchBar owns its items, and a popover item owns a nested bar and only flips a shown flag.
 * TouchBarStrip watches the window's bar and every nested popover bar, and rebuilds its row
 * whenever items change or a popover opens or closes: while a popover is shown, its bar replaces
 * the outer one, led by a close button. Each item's widget is cached in widgets_ and outlives
 * rebuilds, and one shared preference, kept in user defaults, decides whether strips are visible.
 */
#include "platform/ui/TouchBar.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace platform {

TouchBarItem::TouchBarItem(const QString& identifier, QObject* parent) : QObject(parent), identifier_(identifier) {}

CustomTouchBarItem::CustomTouchBarItem(const QString& identifier, QWidget* view, QObject* parent)
    : TouchBarItem(identifier, parent), view_(view)
{
}

CustomTouchBarItem::~CustomTouchBarItem()
{
    // The view goes with the item even after a strip has reparented it; if it was already
    // destroyed, the QPointer reads null and the delete does nothing.
    delete view_.data();
}

SliderTouchBarItem::SliderTouchBarItem(const QString& identifier, QObject* parent)
    : TouchBarItem(identifier, parent), slider_(new ValueSlider(Qt::Horizontal))
{
}

SliderTouchBarItem::~SliderTouchBarItem()
{
    // The slider is made without a parent, so it is freed here; if it is already gone, the
    // QPointer is null and nothing is deleted.
    delete slider_.data();
}

void SliderTouchBarItem::setLabel(const QString& label)
{
    // An equal label emits nothing, so the strip does not reset its label text.
    if (label == label_)
        return;
    label_ = label;
    emit labelChanged();
}

PopoverTouchBarItem::PopoverTouchBarItem(const QString& identifier, QObject* parent)
    : TouchBarItem(identifier, parent), popoverTouchBar_(new TouchBar(this))
{
}

void PopoverTouchBarItem::setCollapsedRepresentationLabel(const QString& label)
{
    label_ = label;
    emit representationChanged();
}

void PopoverTouchBarItem::setCollapsedRepresentationImage(const QIcon& image)
{
    image_ = image;
    emit representationChanged();
}

void PopoverTouchBarItem::showPopover()
{
    // Repeated calls are ignored, so popoverShownChanged fires only on a real change, and each
    // change makes a watching strip rebuild.
    if (shown_)
        return;
    shown_ = true;
    emit popoverShownChanged(true);
}

void PopoverTouchBarItem::dismissPopover()
{
    if (!shown_)
        return;
    shown_ = false;
    emit popoverShownChanged(false);
}

TouchBar::TouchBar(QObject* parent) : QObject(parent) {}

void TouchBar::addItem(TouchBarItem* item)
{
    if (!item)
        return;
    // The bar becomes the item's parent, so the item is freed with the bar.
    item->setParent(this);
    // A different item with the same identifier is deleted and the new one takes its slot: with
    // items [a, b, c], an item b2 sharing b's identifier gives [a, b2, c].
    for (qsizetype i = 0; i < items_.size(); ++i) {
        if (items_[i]->identifier() == item->identifier() && items_[i] != item) {
            delete std::exchange(items_[i], item);
            emit itemsChanged();
            return;
        }
    }
    // Adding the same item again neither duplicates nor moves it, but still emits itemsChanged.
    if (!items_.contains(item))
        items_.append(item);
    emit itemsChanged();
}

QStringList TouchBar::defaultItemIdentifiers() const
{
    QStringList identifiers;
    for (const TouchBarItem* item : items_)
        identifiers.append(item->identifier());
    return identifiers;
}

TouchBarItem* TouchBar::itemForIdentifier(const QString& identifier) const
{
    for (TouchBarItem* item : items_)
        if (item->identifier() == identifier)
            return item;
    return nullptr;
}

TouchBarPreference& TouchBarPreference::shared()
{
    // Allocated once and never freed, so it outlives every strip and action connected to it.
    static TouchBarPreference* instance = new TouchBarPreference;
    return *instance;
}

TouchBarPreference::TouchBarPreference()
{
    // A change of the stored key is re-emitted with the value read back, so changes that arrive
    // through UserDefaults also reach strips and actions.
    connect(&UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == showTouchBarKey)
            emit showTouchBarChanged(showTouchBar());
    });
}

bool TouchBarPreference::showTouchBar() const
{
    return UserDefaults::standard().boolForKey(showTouchBarKey);
}

void TouchBarPreference::setShowTouchBar(bool show)
{
    // The write is skipped only when the key is stored and already equal; a missing key is always
    // written, so the user's first choice gets recorded.
    if (show == showTouchBar() && UserDefaults::standard().contains(showTouchBarKey))
        return;
    UserDefaults::standard().setBool(showTouchBarKey, show);
}

void TouchBarPreference::toggleTouchBar()
{
    setShowTouchBar(!showTouchBar());
}

QAction* TouchBarPreference::makeShowTouchBarAction(QObject* parent)
{
    auto* action = new QAction(localized("Show Touch Bar"), parent);
    action->setCheckable(true);
    action->setChecked(showTouchBar());
    // A click writes the new checked state to the setting, and the setting's change signal checks
    // the action back, which keeps such actions in every window in step.
    connect(action, &QAction::triggered, this, [this](bool checked) { setShowTouchBar(checked); });
    connect(this, &TouchBarPreference::showTouchBarChanged, action, &QAction::setChecked);
    return action;
}

namespace {

// Set on the strip, so these rules reach only the controls inside it.
const char* const stripStyleSheet = R"(
QToolButton, QPushButton {
    background: #3a3a3e; color: #f2f2f4; border: 1px solid transparent; border-radius: 6px;
    padding: 3px 12px; min-height: 22px; min-width: 22px;
}
QToolButton:hover, QPushButton:hover { background: #47474c; }
QToolButton:pressed, QPushButton:pressed, QToolButton:checked { background: #5c5c62; }
QToolButton:focus, QPushButton:focus { border: 1px solid #2b86f8; }
QToolButton:disabled, QPushButton:disabled { color: #76767c; }
QLabel { color: #f2f2f4; padding: 0 4px; }
QSlider { min-height: 24px; }
QSlider::groove:horizontal { height: 4px; background: #55555b; border-radius: 2px; }
QSlider::sub-page:horizontal { background: #2b86f8; border-radius: 2px; }
QSlider::handle:horizontal { width: 16px; margin: -6px 0; border-radius: 8px; background: #f2f2f4; }
QSlider::handle:horizontal:focus { background: #ffffff; border: 2px solid #2b86f8; width: 12px; border-radius: 8px; }
QSlider::handle:horizontal:disabled { background: #76767c; }
)";

} // namespace

TouchBarStrip::TouchBarStrip(TouchBar* touchBar, QWidget* parent)
    : QWidget(parent), touchBar_(touchBar), layout_(new QHBoxLayout(this)), closeButton_(new QToolButton(this))
{
    // paintEvent fills the whole rectangle, so Qt need not clear behind the strip first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_StyledBackground, false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(stripHeight);
    setStyleSheet(QString::fromLatin1(stripStyleSheet));
    layout_->setContentsMargins(8, 5, 8, 5);
    layout_->setSpacing(8);
    closeButton_->setText(QStringLiteral("\u2715"));
    closeButton_->setToolTip(localized("Close"));
    // The close button shows only a glyph, so its tooltip text also serves as its accessible name.
    closeButton_->setAccessibleName(closeButton_->toolTip());
    closeButton_->hide();
    connect(closeButton_, &QToolButton::clicked, this, [this] {
        if (PopoverTouchBarItem* open = openPopover())
            open->dismissPopover();
    });
    // When the bar is destroyed touchBar_ reads null, and rebuild then leaves the row empty.
    if (touchBar_)
        connect(touchBar_, &QObject::destroyed, this, &TouchBarStrip::rebuild);
    rebuild();
    // Hidden explicitly while the setting is off; otherwise it shows with its window (a strip
    // made without a parent must not show as a window of its own).
    if (!TouchBarPreference::shared().showTouchBar())
        hide();
    connect(&TouchBarPreference::shared(), &TouchBarPreference::showTouchBarChanged, this, &QWidget::setVisible);
}

QSize TouchBarStrip::sizeHint() const
{
    // The height is always stripHeight (40); only the width follows the layout's hint.
    return {QWidget::sizeHint().width(), stripHeight};
}

PopoverTouchBarItem* TouchBarStrip::openPopover() const
{
    if (!touchBar_)
        return nullptr;
    // The first shown popover among the outer bar's own items wins; popovers inside a popover's
    // bar are not searched, so only one level opens.
    for (TouchBarItem* item : touchBar_->items())
        if (auto* popover = qobject_cast<PopoverTouchBarItem*>(item); popover && popover->isPopoverShown())
            return popover;
    return nullptr;
}

TouchBar* TouchBarStrip::shownTouchBar() const
{
    if (PopoverTouchBarItem* popover = openPopover())
        return popover->popoverTouchBar();
    return touchBar_;
}

void TouchBarStrip::watch(TouchBar* bar)
{
    // UniqueConnection lets rebuild call watch every time without piling up connections, and the
    // recursion also reaches popover bars nested in popover bars.
    connect(bar, &TouchBar::itemsChanged, this, &TouchBarStrip::rebuild, Qt::UniqueConnection);
    for (TouchBarItem* item : bar->items()) {
        if (auto* popover = qobject_cast<PopoverTouchBarItem*>(item)) {
            connect(popover, &PopoverTouchBarItem::popoverShownChanged, this, &TouchBarStrip::rebuild,
                    Qt::UniqueConnection);
            watch(popover->popoverTouchBar());
        }
    }
}

QWidget* TouchBarStrip::widgetFor(TouchBarItem* item)
{
    // A cached widget that still exists is reused; once it has been destroyed the QPointer reads
    // null and a new one is made.
    if (QPointer<QWidget> existing = widgets_.value(item); existing)
        return existing;
    QWidget* widget = nullptr;
    if (auto* custom = qobject_cast<CustomTouchBarItem*>(item)) {
        // A custom item's own view is used as is; when that view is gone, the item is skipped.
        widget = custom->view();
    } else if (auto* sliderItem = qobject_cast<SliderTouchBarItem*>(item)) {
        if (!sliderItem->slider())
            return nullptr;
        auto* box = new QWidget(this);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* label = new QLabel(sliderItem->label(), box);
        // An empty label is hidden, so no gap is left before the slider.
        label->setVisible(!sliderItem->label().isEmpty());
        connect(sliderItem, &SliderTouchBarItem::labelChanged, label, [label, sliderItem] {
            label->setText(sliderItem->label());
            label->setVisible(!sliderItem->label().isEmpty());
        });
        row->addWidget(label);
        sliderItem->slider()->setMinimumWidth(120);
        row->addWidget(sliderItem->slider(), 1);
        // Focus given to the item lands on its slider, where the arrows move it.
        box->setFocusProxy(sliderItem->slider());
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        widget = box;
    } else if (auto* popover = qobject_cast<PopoverTouchBarItem*>(item)) {
        auto* button = new QToolButton(this);
        auto represent = [button, popover] {
            button->setText(popover->collapsedRepresentationLabel());
            button->setIcon(popover->collapsedRepresentationImage());
            // No icon gives text only, an icon without text gives icon only, and both give text
            // beside the icon; with neither, the button is text only and blank.
            button->setToolButtonStyle(popover->collapsedRepresentationImage().isNull() ? Qt::ToolButtonTextOnly
                                       : popover->collapsedRepresentationLabel().isEmpty() ? Qt::ToolButtonIconOnly
                                                                                          : Qt::ToolButtonTextBesideIcon);
        };
        represent();
        // A picture alone names nothing: the button takes the name of what it opens.
        for (TouchBarItem* inner : popover->popoverTouchBar()->items())
            if (auto* slider = qobject_cast<SliderTouchBarItem*>(inner); slider && button->accessibleName().isEmpty())
                button->setAccessibleName(slider->label());
        connect(popover, &PopoverTouchBarItem::representationChanged, button, represent);
        connect(button, &QToolButton::clicked, popover, &PopoverTouchBarItem::showPopover);
        widget = button;
    }
    if (!widget)
        return nullptr;
    widgets_.insert(item, widget);
    // An item that goes takes the strip's wrapper with it and frees its place in the table.
    const bool wrapper = !qobject_cast<CustomTouchBarItem*>(item);
    connect(item, &QObject::destroyed, this, [this, item, wrapper, widget = QPointer<QWidget>(widget)] {
        widgets_.remove(item);
        if (wrapper && widget)
            widget->deleteLater();
    });
    return widget;
}

void TouchBarStrip::rebuild()
{
    // Focus is read before any widget is hidden, because hiding a focused widget moves the focus
    // elsewhere.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    // takeAt removes only the layout entries; the widgets stay alive and are just hidden, so
    // cached ones can be placed again.
    while (QLayoutItem* entry = layout_->takeAt(0))
        delete entry;
    for (const QPointer<QWidget>& widget : std::as_const(placed_))
        if (widget)
            widget->hide();
    placed_.clear();
    closeButton_->hide();

    TouchBar* bar = shownTouchBar();
    if (!bar)
        return;
    // The outer bar is watched again on each rebuild, so popovers added since the last one are
    // connected too.
    watch(touchBar_);
    PopoverTouchBarItem* popover = openPopover();
    if (popover) {
        layout_->addWidget(closeButton_);
        closeButton_->show();
        placed_.append(closeButton_);
    }
    bool stretches = false;
    for (TouchBarItem* item : bar->items()) {
        QWidget* widget = widgetFor(item);
        if (!widget)
            continue;
        // A widget from outside, such as a custom view not yet in the strip, is moved into it;
        // widgets already inside, even nested deeper, stay where they are.
        if (widget->parentWidget() != this && !isAncestorOf(widget))
            widget->setParent(this);
        const bool expanding = widget->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
        stretches = stretches || expanding;
        layout_->addWidget(widget, expanding ? 1 : 0);
        widget->show();
        placed_.append(widget);
    }
    // With no expanding widget, a trailing stretch packs the items to the left.
    if (!stretches)
        layout_->addStretch(1);
    // Keyboard users land on the popover's first control, and back on its button after.
    if (popover && popover != shownPopover_ && placed_.size() > 1) {
        placed_.at(1)->setFocus(Qt::OtherFocusReason);
    } else if (!popover && shownPopover_ && hadFocus) {
        if (QWidget* button = widgets_.value(shownPopover_.data()))
            button->setFocus(Qt::OtherFocusReason);
    }
    // Remembered so the next rebuild can tell a popover that just opened from one that just
    // closed.
    shownPopover_ = popover;
}

void TouchBarStrip::keyPressEvent(QKeyEvent* event)
{
    // Escape closes an open popover; any other key, and Escape with no popover open, gets
    // QWidget's default handling.
    if (event->key() == Qt::Key_Escape) {
        if (PopoverTouchBarItem* popover = openPopover()) {
            popover->dismissPopover();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void TouchBarStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The whole rectangle is painted, as WA_OpaquePaintEvent requires, and a dark hairline along
    // the top sets the strip apart from the window above.
    painter.fillRect(rect(), QColor(22, 22, 24));
    painter.setPen(QColor(0, 0, 0, 160));
    painter.drawLine(0, 0, width() - 1, 0);
}

} // namespace platform
