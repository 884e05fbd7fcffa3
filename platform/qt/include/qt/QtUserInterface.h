// Windows, radio matrices and modal alerts on Qt Widgets.
#pragma once

#include <platform/backend/UserInterface.h>

namespace platform::qt {

class QtUserInterface final : public backend::UserInterface {
public:
    std::unique_ptr<backend::Window> createWindow(const backend::WindowSpec& spec,
                                                  backend::WindowEvents& events) override;
    std::unique_ptr<backend::Matrix> createMatrix(backend::Window& window, const backend::MatrixSpec& spec,
                                                  backend::MatrixEvents& events) override;
    // An application-modal message box with exactly the given title, plain-text message and buttons.
    int runAlert(const backend::AlertSpec& spec) override;
};

}  // namespace platform::qt
