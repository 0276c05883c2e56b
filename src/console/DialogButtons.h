#pragma once

class QBoxLayout;
class QDialog;
class QPushButton;

namespace tarnwick::console {

// The "套用" / "確定" / "取消" row of a settings window, right-aligned at the
// end of layout (object names bt_apply, bt_ok, bt_cancel; none is the default
// button, so Enter in a box saves nothing by itself). "取消" closes the window
// with reject(); the window connects the other two to its own handlers.
struct ApplyOkCancel {
    QPushButton* apply;
    QPushButton* ok;
};
ApplyOkCancel addApplyOkCancel(QDialog& dialog, QBoxLayout& layout);

}  // namespace tarnwick::console
