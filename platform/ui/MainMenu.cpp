/*
 * Builds the program's menus from plain definitions and keeps them in one shared object.
 * setDefinition creates the QMenu objects and collects each plain item in items_. makeMenuButton
 * puts those same menus behind a title-bar button and adds the items to the window, so their
 * shortcuts fire there. Before a menu shows, validate enables each item through the responder or
 * by whether a delegate exists. On hiding, every item is re-enabled, and trigger validates again
 * when an item fires. Submenus are emptied and refilled by a named provider each time they open.
 */
#include "platform/ui/MainMenu.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TitleBarButtonPainting.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

namespace platform {

namespace {
// Dynamic property under which an item keeps its segue name, read by validate, trigger and
// itemForSegue.
const char* const segueProperty = "platform.segue";
}

MainMenu& MainMenu::shared()
{
    // Created on first use and never deleted, so the menus outlive every window that shows them.
    static MainMenu* instance = new MainMenu;
    return *instance;
}

void MainMenu::setDefinition(const std::vector<MenuDefinition>& menus)
{
    // Replaces the whole definition: the old menus go with the actions they own, and the item list
    // starts over.
    qDeleteAll(menus_);
    menus_.clear();
    items_.clear();
    for (const MenuDefinition& definition : menus) {
        auto* menu = new QMenu(localized(definition.title));
        menu->setObjectName(definition.title);
        // A menu is read by its window title, which a menu made with a title leaves empty.
        menu->setWindowTitle(menu->title());
        for (const MenuItemDefinition& item : definition.items) {
            if (item.title.isEmpty()) {
                menu->addSeparator();
                continue;
            }
            if (!item.submenu.isEmpty()) {
                QMenu* sub = menu->addMenu(localized(item.title));
                sub->setObjectName(item.submenu);
                sub->setWindowTitle(sub->title());
                connect(sub, &QMenu::aboutToShow, this, [this, sub, name = item.submenu] {
                    sub->clear();
                    // The provider is looked up by name at show time, so it may be registered
                    // after setDefinition. Submenu entries never join items_, so their shortcuts
                    // are not added to windows.
                    if (const auto provider = providers_.value(name))
                        provider(sub);
                    validate(sub);
                });
                continue;
            }
            QAction* action = menu->addAction(localized(item.title));
            action->setShortcut(item.shortcut);
            // Each window that gets the action through makeMenuButton takes its shortcut only
            // while that window is active.
            action->setShortcutContext(Qt::WindowShortcut);
            action->setCheckable(item.checkable);
            if (!item.action.isEmpty())
                responder::setAction(action, item.action);
            if (!item.segue.isEmpty())
                action->setProperty(segueProperty, item.segue);
            // Goes through trigger, so a shortcut that fires while its item is shown enabled is
            // still checked against the current target.
            connect(action, &QAction::triggered, this, [this, action] { trigger(action); });
            items_.append(action);
        }
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validate(menu); });
        // Shortcuts stay live between showings; their target is asked when they fire.
        connect(menu, &QMenu::aboutToHide, this, [menu] {
            for (QAction* a : menu->actions())
                if (!a->isSeparator() && !a->menu())
                    a->setEnabled(true);
        });
        menus_.append(menu);
    }
}

void MainMenu::setSubmenuProvider(const QString& name, SubmenuProvider provider)
{
    providers_.insert(name, std::move(provider));
}

namespace {
// Three short lines, drawn in the title bar's text colour.
class MenuButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QColor ink = paintTitleBarButtonBacking(p, *this, TitleBarButtonShape::roundedRect);
        p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = QRectF(rect()).center();
        // Three 12-pixel lines centred on the button, 4.5 pixels apart.
        for (int i = -1; i <= 1; ++i)
            p.drawLine(c + QPointF(-6, i * 4.5), c + QPointF(6, i * 4.5));
    }
    // Repaints so the backing follows the pointer entering and leaving.
    void enterEvent(QEnterEvent* e) override { QToolButton::enterEvent(e); update(); }
    void leaveEvent(QEvent* e) override { QToolButton::leaveEvent(e); update(); }
};
} // namespace

QToolButton* MainMenu::makeMenuButton(QWidget* window)
{
    auto* button = new MenuButton(window);
    button->setObjectName(QStringLiteral("mainMenu"));
    button->setFixedSize(30, 26);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(localized(QStringLiteral("Menu")));
    button->setAccessibleName(button->toolTip());
    button->setPopupMode(QToolButton::InstantPopup);
    auto* top = new QMenu(button->toolTip(), button);
    top->setWindowTitle(top->title());
    // The same QMenu objects are reused by every window's button; no copies are made.
    for (QMenu* menu : menus_)
        top->addMenu(menu);
    button->setMenu(top);
    // The shortcuts live in every window that shows the menu.
    for (QAction* item : items_)
        window->addAction(item);
    // F10 opens the menus, as the desktop's menu bars do: the button takes no focus, and a
    // keyboard alone must still reach every item (View's "Show Touch Bar" and its volume).
    auto* open = new QAction(button);
    open->setShortcut(QKeySequence(Qt::Key_F10));
    open->setShortcutContext(Qt::WindowShortcut);
    connect(open, &QAction::triggered, button, [button] {
        // Ignored while the button is hidden, so F10 opens nothing in a window that does not show
        // it.
        if (button->isVisible())
            button->showMenu();
    });
    window->addAction(open);
    return button;
}

QAction* MainMenu::itemForAction(const QByteArray& action) const
{
    // Linear search returning the first match; items made by submenu providers are not searched.
    for (QAction* item : items_)
        if (responder::actionOf(item) == action)
            return item;
    return nullptr;
}

QAction* MainMenu::itemForSegue(const QString& segue) const
{
    for (QAction* item : items_)
        if (item->property(segueProperty).toString() == segue)
            return item;
    return nullptr;
}

QList<QMenu*> MainMenu::menus() const
{
    return menus_;
}

void MainMenu::validate(QMenu* menu)
{
    for (QAction* item : menu->actions()) {
        // Separators and submenu entries are left alone. An item with neither an action nor a
        // segue keeps whatever enabled state it has.
        if (item->isSeparator() || item->menu())
            continue;
        const QByteArray action = responder::actionOf(item);
        if (!action.isEmpty())
            item->setEnabled(responder::validate(action, item));
        else if (!item->property(segueProperty).toString().isEmpty())
            item->setEnabled(Application::shared().delegateObject() != nullptr);
    }
}

void MainMenu::trigger(QAction* item)
{
    const QByteArray action = responder::actionOf(item);
    if (!action.isEmpty()) {
        // Nothing is sent if the target currently refuses the action, even though the item was
        // enabled between showings.
        if (responder::validate(action, item))
            responder::sendAction(action, item);
        return;
    }
    const QString segue = item->property(segueProperty).toString();
    // A segue item does nothing while the application has no delegate.
    if (!segue.isEmpty() && Application::shared().delegateObject())
        Storyboard::performSegue(segue, Application::shared().delegateObject(), item);
}

} // namespace platform
