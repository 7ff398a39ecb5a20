/*
 * Builds the welcome window's content and keeps its list of recent documents current. loadView
 * sets up the form's widgets, wires the buttons and launch checkbox, and installs the table's
 * model and row delegate. reloadData copies the document controller's recent URLs into
 * recentURLs_; the model answers every cell from that copy through numberOfRows and objectValue,
 * and the delegate draws each row from the map that rowValue builds. reloadData runs when the view
 * appears, when the document controller signals a change, and when the stored list changes. The
 * event filter handles placeholder sizing, double clicks, the Return key and icon scaling.
 */
#include "app/WelcomeViewController.h"

#include "app/ShellControllers.h"
#include "app/TextFormat.h"
#include "engine/AppDefinitions.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DefaultsBinding.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/FileIcon.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "ui_WelcomeView.h"

#include <QAbstractTableModel>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// A row: the file type's icon, the name, the folder below it in a smaller, quieter text.
class RecentDocumentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Also set as the table's default section height in loadView, so the table's rows match what
    // sizeHint asks for.
    static constexpr int rowHeight = 46;
    static constexpr int iconSize = 32;

    // Takes the width the view offers and fixes only the height.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(option.rect.width(), rowHeight);
    }

    // Draws the row's background through the style first, then paints the icon and two text lines
    // over it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // Text and icon are cleared so the style draws only the selection and hover background,
        // not its own copy of the content.
        background.text.clear();
        background.icon = QIcon();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

        const QVariantMap row = index.data(Qt::UserRole).toMap();
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        // Insets 10 pixels on each side; for a row 46 high, the 32-pixel icon starts 7 pixels
        // below the top, so it sits centred.
        const QRect rect = option.rect.adjusted(10, 0, -10, 0);
        const QRect iconRect(rect.left(), rect.top() + (rect.height() - iconSize) / 2, iconSize, iconSize);
        row.value(WelcomeViewController::iconKey).value<QIcon>().paint(painter, iconRect);

        // QRect::right() is left + width - 1, so the text begins 41 pixels after the inset edge.
        const int textLeft = iconRect.right() + 10;
        QFont nameFont = option.font;
        nameFont.setBold(true);
        QFont folderFont = option.font;
        // The folder line uses 85% of the name font's point size.
        folderFont.setPointSizeF(option.font.pointSizeF() * 0.85);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics folderMetrics(folderFont);
        const int textHeight = nameMetrics.height() + folderMetrics.height();
        // The two lines form one block centred in the row.
        const int top = rect.top() + (rect.height() - textHeight) / 2;
        const int width = rect.right() - textLeft;

        // Saved and restored so the font and pen set here do not carry over to the next cell
        // painted with this painter.
        painter->save();
        painter->setFont(nameFont);
        // Uses the highlighted text colour on selected rows, in the active or inactive group
        // depending on whether the window is active.
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(QRect(textLeft, top, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(row.value(WelcomeViewController::fileNameKey).toString(),
                                                 Qt::ElideRight, width));
        painter->setFont(folderFont);
        QColor folderColor = painter->pen().color();
        // The folder line keeps the name's colour at 65% opacity.
        folderColor.setAlphaF(0.65f);
        painter->setPen(folderColor);
        // Elided in the middle, so both the start and the end of a long folder path stay visible.
        painter->drawText(QRect(textLeft, top + nameMetrics.height(), width, folderMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          folderMetrics.elidedText(row.value(WelcomeViewController::folderKey).toString(),
                                                   Qt::ElideMiddle, width));
        painter->restore();
    }
};

} // namespace

// The recent documents as the table sees them; the controller answers every question.
class WelcomeViewController::RecentDocumentsModel : public QAbstractTableModel {
public:
    // The controller is the model's parent, so the controller outlives the model and the reference
    // held here stays valid.
    explicit RecentDocumentsModel(WelcomeViewController& controller)
        : QAbstractTableModel(&controller), controller_(controller)
    {
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat list: only the root has rows.
        return parent.isValid() ? 0 : controller_.numberOfRows();
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // An out-of-range row gives an invalid value, so every role then answers nothing.
        const QVariant value = controller_.objectValue(index.row());
        if (!value.isValid())
            return {};
        const QVariantMap row = value.toMap();
        switch (role) {
        // The whole map, which the delegate reads to paint the icon, name and folder.
        case Qt::UserRole:
            return row;
        case Qt::DisplayRole:
            return row.value(fileNameKey);
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole: // drawn under the name; two lists of one name differ by it
            return row.value(folderKey);
        case Qt::DecorationRole:
            return row.value(iconKey);
        default:
            return {};
        }
    }
    // Nothing is changed between the two calls because the data lives in the controller's copy,
    // which reloadData has already replaced; the reset makes the views ask for everything again.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

private:
    WelcomeViewController& controller_;
};

WelcomeViewController::WelcomeViewController(QObject* parent) : platform::ViewController(parent) {}

WelcomeViewController::~WelcomeViewController()
{
    // Zero means loadView never added an observer, so there is nothing to remove.
    if (recentObserver_)
        platform::UserDefaults::standard().removeObserver(recentObserver_);
}

QWidget* WelcomeViewController::loadView()
{
    auto* view = new QWidget;
    // setupUi creates the form's widgets as children of view; ui_ keeps the generated pointers for
    // later use.
    ui_ = std::make_unique<Ui::WelcomeView>();
    ui_->setupUi(view);
    // Copied into guarded pointers, which become null if their widget is destroyed.
    tableView = ui_->tableView;
    welcomeLabel = ui_->welcomeLabel;
    versionLabel = ui_->versionLabel;
    openFileButton = ui_->openFileButton;
    newPlaylistButton = ui_->newPlaylistButton;
    visitKorvaneButton = ui_->visitKorvaneButton;
    showWelcomeWindowAtLaunchCheckbox = ui_->showWelcomeWindowAtLaunchCheckbox;

    // What the scene connects: the table's data source and cells, the actions, the checkbox.
    model_ = new RecentDocumentsModel(*this);
    tableView->setModel(model_);
    tableView->setItemDelegate(new RecentDocumentDelegate(tableView));
    tableView->verticalHeader()->setDefaultSectionSize(RecentDocumentDelegate::rowHeight);
    // Each action is called with its default null sender.
    connect(openFileButton, &QPushButton::clicked, this, [this] { openFile(); });
    connect(newPlaylistButton, &QPushButton::clicked, this, [this] { newPlaylist(); });
    connect(visitKorvaneButton, &QPushButton::clicked, this, [this] { visitKorvaneSite(); });
    // Keeps the checkbox's checked state and the stored launch setting in step in both directions.
    platform::DefaultsBinding::bind(showWelcomeWindowAtLaunchCheckbox, "checked", platform::UserDefaults::standard(),
                                    UserDefaultKeys::showWelcomeWindowAtLaunch);
    // Gives each button a standard icon from the view's style at 20 by 20, plus a pointing-hand
    // cursor.
    const auto decorate = [view](QPushButton* button, QStyle::StandardPixmap icon) {
        button->setIcon(view->style()->standardIcon(icon));
        button->setIconSize(QSize(20, 20));
        button->setCursor(Qt::PointingHandCursor);
    };
    decorate(openFileButton, QStyle::SP_DialogOpenButton);
    decorate(newPlaylistButton, QStyle::SP_FileDialogNewFolder);
    decorate(visitKorvaneButton, QStyle::SP_DriveNetIcon);
    // The viewport is watched for resizes and double clicks, and the table itself for key presses.
    viewport_ = tableView->viewport();
    viewport_->installEventFilter(this);
    tableView->installEventFilter(this);
    connect(&platform::DocumentController::shared(), &platform::DocumentController::recentDocumentsChanged, this,
            &WelcomeViewController::reloadData);
    // Also when another window or program stores the list.
    recentObserver_ = platform::UserDefaults::standard().addObserver(
        platform::DocumentController::recentDocumentsKey, [self = QPointer<WelcomeViewController>(this)] {
            // Guarded because the observer can fire after the controller has been destroyed.
            if (self)
                self->reloadData();
        });
    // The placeholder is a child of the viewport and is sized to cover it; being disabled draws
    // its text greyed.
    placeholder_ = new QLabel(tableView->viewport());
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setEnabled(false);
    // The icon is optional. When present, it is scaled to fit within 112 by 112 while keeping its
    // aspect ratio.
    const QImage icon = platform::Bundle::main().image(QStringLiteral("AppIcon"));
    if (!icon.isNull())
        ui_->iconLabel->setPixmap(QPixmap::fromImage(icon).scaled(112, 112, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui_->iconLabel->installEventFilter(this);
    // Fits the heading to the form's initial text; viewDidLoad fits it again after setting the
    // real text.
    fitHeadingWidth();
    return view;
}

void WelcomeViewController::viewDidLoad()
{
    platform::ViewController::viewDidLoad();
    const platform::Bundle& bundle = platform::Bundle::main();
    // The texts below and the double-click wiring are set only when all three values are strings.
    const QVariant name = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName"));
    const QVariant version = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString"));
    const QVariant build = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion"));
    const auto isText = [](const QVariant& value) { return value.typeId() == QMetaType::QString; };
    if (!isText(name) || !isText(version) || !isText(build))
        return;
    welcomeLabel->setText(formatText(platform::localized("Welcome to %@"), {name.toString()}));
    fitHeadingWidth();
    // The first placeholder takes the version and the second the build, so "1.2" and "45" give
    // "Version 1.2 (45)".
    versionLabel->setText(formatText(platform::localized("Version %@ (%@)"), {version.toString(), build.toString()}));
    // Enables the event filter's handling of double clicks.
    doubleClickWired_ = true;
    openFileButton->setText(platform::localized("Open a file..."));
    newPlaylistButton->setText(platform::localized("Create a new playlist..."));
    visitKorvaneButton->setText(platform::localized("Visit the Korvane website"));
    showWelcomeWindowAtLaunchCheckbox->setText(platform::localized("Show this window when Audio Wendle launches"));
}

void WelcomeViewController::viewWillAppear()
{
    // Refreshes the list each time the view is about to be shown.
    reloadData();
}

void WelcomeViewController::fitHeadingWidth()
{
    // The heading wraps only where its line does not fit: the column asks for its width.
    if (!headingWidth_) {
        // Created once and added to the heading's layout.
        headingWidth_ = new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum);
        ui_->welcomeLayout->addSpacerItem(headingWidth_);
    }
    // With a 300-pixel line of text the spacer asks for 302, and the column's preferred width
    // grows to match. The Preferred policy still lets it shrink, so the heading wraps only when it
    // must.
    headingWidth_->changeSize(welcomeLabel->fontMetrics().horizontalAdvance(welcomeLabel->text()) + 2, 0,
                              QSizePolicy::Preferred, QSizePolicy::Minimum);
    // Makes the layout take the new size into account.
    ui_->welcomeLayout->invalidate();
}

void WelcomeViewController::reloadData()
{
    // Read once per change: every cell asks for its row.
    recentURLs_ = platform::DocumentController::shared().recentDocumentURLs();
    // model_ and placeholder_ are null until loadView has run, so this may be called earlier.
    if (model_)
        model_->reload();
    if (placeholder_) {
        placeholder_->setText(platform::localized("No Recent Documents"));
        placeholder_->resize(tableView->viewport()->size());
        // The placeholder shows only when the list is empty.
        placeholder_->setVisible(model_ && model_->rowCount() == 0);
    }
}

bool WelcomeViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as objects only: the viewport also reports while it is being destroyed.
    if (watched == viewport_.data()) {
        // Keeps the placeholder covering the whole viewport as it resizes.
        if (event->type() == QEvent::Resize && placeholder_)
            placeholder_->resize(static_cast<QResizeEvent*>(event)->size());
        // The double action fires for any double click in the table, on a row or not; the
        // press before it has already moved the selection.
        if (event->type() == QEvent::MouseButtonDblClick && doubleClickWired_)
            QMetaObject::invokeMethod(this, [this] { tableViewDoubleClick(); }, Qt::QueuedConnection);
        // The viewport still receives every event, so the table keeps its own click and selection
        // handling.
        return false;
    }
    // On a screen too small for the whole icon its label is given less room: the icon is
    // drawn smaller, not cut.
    if (event->type() == QEvent::Paint && ui_ && watched == ui_->iconLabel) {
        const QLabel& label = *ui_->iconLabel;
        const QPixmap pixmap = label.pixmap();
        // When the label can hold the full pixmap, the label paints itself as usual.
        if (pixmap.isNull() || (label.width() >= pixmap.width() && label.height() >= pixmap.height()))
            return false;
        // Draws a centred square on the label's shorter side: a 112 by 112 pixmap in a 90 by 120
        // label is drawn at 90 by 90, 15 pixels from the top.
        const int side = std::min(label.width(), label.height());
        QPainter painter(ui_->iconLabel);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(QRect((label.width() - side) / 2, (label.height() - side) / 2, side, side), pixmap);
        // Returning true stops the label from painting the pixmap again at full size.
        return true;
    }
    // Return opens the selected document, as a double click does.
    if (event->type() == QEvent::KeyPress && watched == tableView.data()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Covers both the main Return key and the keypad's Enter.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            tableViewDoubleClick();
            return true;
        }
    }
    return platform::ViewController::eventFilter(watched, event);
}

int WelcomeViewController::numberOfRows() const
{
    // Counts the copy made by reloadData and does not query the document controller.
    return int(recentURLs_.size());
}

QVariant WelcomeViewController::objectValue(int row) const
{
    // Rows outside the copied list give an invalid value.
    if (row < 0 || row >= recentURLs_.size())
        return {};
    return rowValue(recentURLs_[row]);
}

QVariantMap WelcomeViewController::rowValue(const QUrl& url)
{
    // A local file's path when the URL points to one, otherwise the URL's path.
    const QString path = url.toLocalFile().isEmpty() ? url.path() : url.toLocalFile();
    const QString lastComponent = QFileInfo(path).fileName();
    // A leading full stop names a hidden file; it starts no extension.
    const qsizetype dot = lastComponent.lastIndexOf(u'.');
    // "song.mp3" gives the name "song" and the extension "mp3"; "a.b.flac" splits at its last dot;
    // ".hidden" (dot at 0) and names with no dot (-1) keep the whole name and have no extension.
    const bool hasExtension = dot > 0;
    const QString extension = hasExtension ? lastComponent.mid(dot + 1) : QString();
    return {
        {fileNameKey, hasExtension ? lastComponent.left(dot) : lastComponent},
        {folderKey, QFileInfo(path).path()},
        {iconKey, QVariant::fromValue(platform::fileTypeIcon(extension))},
    };
}

void WelcomeViewController::closeWelcomeWindow()
{
    // Only a window run by a WelcomeWindowController is closed; otherwise nothing happens.
    if (auto* controller = qobject_cast<WelcomeWindowController*>(windowController()))
        controller->close();
}

void WelcomeViewController::tableViewDoubleClick(QObject*)
{
    if (!tableView || !tableView->selectionModel())
        return;
    const QModelIndexList selected = tableView->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    // Only the first selected row is opened.
    const int row = selected.first().row();
    // The list is copied before the window closes, and the row is checked against that copy.
    const QList<QUrl> urls = recentURLs_;
    closeWelcomeWindow();
    if (row < urls.size())
        platform::DocumentController::shared().openDocumentWithContentsOfURL(urls[row], true);
}

void WelcomeViewController::newPlaylist(QObject*)
{
    // The window closes first, then a new document is requested.
    closeWelcomeWindow();
    platform::DocumentController::shared().newDocument(nullptr);
}

void WelcomeViewController::openFile(QObject*)
{
    closeWelcomeWindow();
    platform::DocumentController::shared().openDocument(nullptr);
}

void WelcomeViewController::visitKorvaneSite(QObject*)
{
    // Opens the maker's site with the system's default handler.
    QDesktopServices::openUrl(makerWebSite);
}
