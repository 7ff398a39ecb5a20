#pragma once

#include "platform/ui/ViewController.h"

#include <QList>
#include <QPointer>

class QTabWidget;

namespace platform {

// Shows the views of its child controllers as tabs, in the order they were added, each
// labelled with its controller's "title" property.
class TabViewController : public ViewController {
    Q_OBJECT
public:
    using ViewController::ViewController;

    // The controller becomes a child of this one.
    void addTabViewItem(ViewController* controller);
    QList<ViewController*> tabViewItems() const;
    QTabWidget* tabView();

    int selectedTabViewItemIndex();
    void setSelectedTabViewItemIndex(int index);

protected:
    QWidget* loadView() override;

private:
    void addTab(ViewController* controller);

    QList<QPointer<ViewController>> items_;
    QPointer<QTabWidget> tabs_;
};

} // namespace platform
