// The reference of the shell's start benchmark: a Qt Widgets program that shows one window
// and, once it is shown, appends a line to the file its argument names and ends.
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

class TWindow : public QWidget {
public:
    explicit TWindow(QString file) : file_(std::move(file)) {}

protected:
    void showEvent(QShowEvent*) override
    {
        QFile out(file_);
        if (out.open(QIODevice::Append)) out.write("shown\n");
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }

private:
    QString file_;
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    TWindow window(QString::fromLocal8Bit(argv[1]));
    window.resize(800, 600);
    window.show();
    return app.exec();
}
