/*
 * Holds child controllers through weak pointers and makes their tabs lazily. Before the view
 * loads, added items are only remembered, and loadView adds a tab for each one still alive; once
 * it has loaded, each new item gets its tab at once.
 */
#include "platform/ui/TabViewController.h"

#include <QTabWidget>

namespace platform {

void TabViewController::addTabViewItem(ViewController* controller)
{
    controller->setParent(this);
    items_.append(controller);
    if (tabs_)
        addTab(controller);
}

QList<ViewController*> TabViewController::tabViewItems() const
{
    QList<ViewController*> items;
    for (const auto& item : items_)
        if (item)
            items.append(item);
    return items;
}

QTabWidget* TabViewController::tabView()
{
    // Called for its side effect of loading the view, which is where tabs_ is created.
    view();
    return tabs_;
}

int TabViewController::selectedTabViewItemIndex()
{
    return tabView()->currentIndex();
}

void TabViewController::setSelectedTabViewItemIndex(int index)
{
    tabView()->setCurrentIndex(index);
}

QWidget* TabViewController::loadView()
{
    tabs_ = new QTabWidget;
    tabs_->setDocumentMode(true);
    for (const auto& item : items_)
        if (item)
            addTab(item);
    return tabs_;
}

void TabViewController::addTab(ViewController* controller)
{
    QString label = controller->property("title").toString();
    // An untitled controller falls back to its scene identifier as its label.
    if (label.isEmpty())
        label = controller->identifier();
    tabs_->addTab(controller->view(), label);
}

} // namespace platform
