#pragma once

class QWidget;

namespace platform {

// A list or table under a caption label (the label's buddy) is read with that caption, as
// every other control is: Qt's item views read only an accessible name of their own. Views
// that have one keep it.
void nameItemViewsByTheirCaptions(QWidget* root);

} // namespace platform
