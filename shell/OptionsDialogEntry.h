// The one way into the options dialog: opened on a page (0 Album, 1 File Types, 2 Mouse,
// 3 Slideshow, 4 Viewer); true when it was closed with OK.
#pragma once

class QWidget;

bool ShowOptionsDialog(QWidget* parent, int page);
