#pragma once

class QFileDialog;

namespace kelm::app {

// Qt's own file dialog opens too narrow to show the files' sizes and dates in full: sizes it so
// that a file's size, type and date show in full beside its name. Every file dialog of the
// program goes through it.
void fitFileDialog(QFileDialog& dialog);

}  // namespace kelm::app
