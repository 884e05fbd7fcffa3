// The yardstick: the least a Qt program can do to show a window with two radio buttons.
#include <QApplication>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare radio window");
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(new QRadioButton("One", &window));
    layout->addWidget(new QRadioButton("Two", &window));
    window.show();
    return application.exec();
}
