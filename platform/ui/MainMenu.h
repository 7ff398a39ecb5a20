#pragma once

#include <QHash>
#include <QKeySequence>
#include <functional>
#include <QList>
#include <QObject>
#include <QString>
#include <vector>

class QAction;
class QMenu;
class QToolButton;
class QWidget;

namespace platform {

// One menu bar for the program, built once from its definition and shown in every
// window. An item sends an action along the responder chain, or performs a segue from
// the application's delegate, or opens a submenu made by a provider (recent documents).
// Items are validated just before their menu shows, by the object that answers them.
struct MenuItemDefinition {
    QString title;               // empty: a separator
    QByteArray action;           // sent along the responder chain
    QString segue;               // or: a segue performed from the application's delegate
    QKeySequence shortcut;
    QString submenu;             // or: the name of a submenu provider
    bool checkable = false;
};

struct MenuDefinition {
    QString title;
    std::vector<MenuItemDefinition> items;
};

class MainMenu : public QObject {
    Q_OBJECT
public:
    static MainMenu& shared();

    void setDefinition(const std::vector<MenuDefinition>& menus);
    bool isDefined() const { return !menus_.isEmpty(); }
    // Fills a submenu each time it is about to show.
    using SubmenuProvider = std::function<void(QMenu*)>;
    void setSubmenuProvider(const QString& name, SubmenuProvider provider);

    // The button at the leading end of a window's title bar that holds the one set of
    // menus; the items' shortcuts work in that window.
    QToolButton* makeMenuButton(QWidget* window);
    // The item that sends the action, or performs the segue (for tests and for code
    // that sets a check mark).
    QAction* itemForAction(const QByteArray& action) const;
    QAction* itemForSegue(const QString& segue) const;
    QList<QMenu*> menus() const;
    // Validates every item of the menu now, as before it shows.
    void validate(QMenu* menu);

private:
    MainMenu() = default;
    void trigger(QAction* item);

    QList<QMenu*> menus_;
    QList<QAction*> items_;
    QHash<QString, SubmenuProvider> providers_;
};

} // namespace platform
