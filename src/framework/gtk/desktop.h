// What the desktop around the windows offers: whether anything shows tray icons, and the
// room a window may take on its monitor. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace framework::gtk {

// Whether the desktop shows `indicator`: a status-notifier watcher took it, or (for the
// indicator's fallback icon) an X system tray manager owns the tray selection of the screen.
bool indicator_shown(AppIndicator* indicator);

// Keeps a window that is being given `height` (in the window's own units) on its monitor's
// work area: when its bottom would pass the work area's bottom it moves up, at most to the
// work area's top; a window moved up this way goes back to where it was once it fits there
// again. Answers the height the work area allows (`height` when it fits).
int fit_to_work_area(GtkWindow* window, int height);

}  // namespace framework::gtk
