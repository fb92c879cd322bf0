// What one frame put on screen, for the window tests: every control and every text
// with its rectangle, the card it lies in and the area that clips it. The program
// never switches it on (it has no option or variable for it); the test build of the
// window installs a record and reads it after each frame.
#pragma once

#include <string>
#include <vector>

#include <imgui.h>

namespace quarn::app {

struct RecordedRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct RecordedItem {
    std::string label;      // a control's label, or the text as drawn
    RecordedRect rect;      // screen pixels
    RecordedRect clip;      // what of it can be seen: the clipping of its window
    int card = -1;          // index into FrameRecord::cards; -1 outside any card
    bool in_scroll_area = false;  // its window scrolls, so it may lie partly out of view
    bool control = false;         // clickable or editable
    bool enabled = true;
    int missing_glyphs = 0;       // characters drawn with the font's fallback glyph
};

struct FrameRecord {
    std::vector<RecordedItem> items;
    std::vector<RecordedRect> cards;
    RecordedRect window;  // the whole window
};

// Installs the record the next frames fill (cleared at each frame's start); nullptr
// switches recording off.
void set_frame_record(FrameRecord* record);
FrameRecord* frame_record();

// Called by the widgets. Cheap no-ops while nothing is installed.
void record_frame_start();
void record_control(const std::string& label, bool enabled = true);
void record_text(std::string_view text, ImVec2 min, ImVec2 max, int missing_glyphs);
int begin_recorded_card();
void end_recorded_card(int card, ImVec2 min, ImVec2 max);

}  // namespace quarn::app
