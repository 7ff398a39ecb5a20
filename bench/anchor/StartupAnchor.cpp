// What any Qt Widgets program pays to show its first window, for `wendle-bench startup` to
// set beside the program's: linked and started as audio-wendle is, it shows one window that
// names the file it is given and prints the program's start-up line once that is shown.
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace {

class ShownLine : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !told_) {
            told_ = true;
            std::fputs("wendle-startup: document window shown\n", stdout);
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool told_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(argc > 1 ? QFileInfo(QString::fromLocal8Bit(argv[1])).fileName() : QString()));
    layout->addWidget(new QPushButton(QStringLiteral("Play")));
    ShownLine shown;
    window.installEventFilter(&shown);
    window.show();
    return application.exec();
}
