/*
 * Shows a modal alert through the user interface backend and turns the number of the chosen button
 * into AppKit's return value. With all three buttons given, 0, 1 and 2 become 1, 0 and -1; any
 * other number counts as the default button.
 */
#include <AppKit/NSPanel.h>
#include <platform/Runtime.h>

using platform::runtime;

NSInteger NSRunAlertPanel(const char* title, const char* message, const char* defaultButton,
                          const char* alternateButton, const char* otherButton)
{
    platform::backend::AlertSpec alert{title ? title : "", message ? message : "", {}};
    for (const char* button : {defaultButton, alternateButton, otherButton})
        if (button)
            alert.buttons.emplace_back(button);
    runtime().record("NSRunAlertPanel", alert.title, alert.message);
    switch (runtime().backends().ui.runAlert(alert)) {
    case 1:
        return NSAlertAlternateReturn;
    case 2:
        return NSAlertOtherReturn;
    default:
        return NSAlertDefaultReturn;
    }
}
