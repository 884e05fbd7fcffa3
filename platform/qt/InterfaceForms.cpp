#include <qt/InterfaceForms.h>

#include "ui_MainMenu.h"

namespace platform::qt {

bool buildInterfaceForm(const std::string& name, QWidget& window)
{
    if (name == "MainMenu") {
        // The generated class only fills the widget in; the widget owns everything it made.
        Ui::MainMenu form;
        form.setupUi(&window);
        return true;
    }
    return false;
}

}  // namespace platform::qt
