/*
 * Records what a frame drew into the installed FrameRecord, so that a reader can check the layout
 * afterwards. record_frame_start empties the record, then controls and texts are appended through
 * add, which attaches the clip rectangle and the innermost open card. Both the record pointer and
 * the stack of open cards are file-wide state without a lock, so all calls belong on the thread
 * that draws.
 */
#include "app/frame_record.hpp"

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

namespace quarn::app {
namespace {

FrameRecord* g_record = nullptr;
std::vector<int> g_open_cards;

RecordedRect rect_of(ImVec2 min, ImVec2 max) {
    return RecordedRect{min.x, min.y, max.x, max.y};
}

void add(RecordedItem item, ImVec2 min, ImVec2 max) {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    item.rect = rect_of(min, max);
    item.clip = rect_of(window->ClipRect.Min, window->ClipRect.Max);
    item.card = g_open_cards.empty() ? -1 : g_open_cards.back();
    // Inside a child window that may scroll (the regions' own children never do), an
    // item may lie partly out of view; what must fit then is the scroll area itself.
    for (const ImGuiWindow* w = window; w != nullptr; w = w->ParentWindow) {
        // The walk ends at the first window that isn't a child, so an ordinary scrolling window
        // doesn't set the mark.
        if ((w->Flags & ImGuiWindowFlags_ChildWindow) == 0) break;
        if ((w->Flags & ImGuiWindowFlags_NoScrollbar) == 0) item.in_scroll_area = true;
    }
    g_record->items.push_back(std::move(item));
}

}  // namespace

void set_frame_record(FrameRecord* record) {
    g_record = record;
    g_open_cards.clear();
}

FrameRecord* frame_record() {
    return g_record;
}

void record_frame_start() {
    if (g_record == nullptr) return;
    g_record->items.clear();
    g_record->cards.clear();
    g_open_cards.clear();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    g_record->window = rect_of(viewport->Pos, viewport->Pos + viewport->Size);
}

void record_control(const std::string& label, bool enabled) {
    if (g_record == nullptr) return;
    RecordedItem item;
    // The visible label; a control without one (a text field) goes by its id.
    item.label = label.substr(0, label.find("##"));
    if (item.label.empty()) item.label = label;
    item.control = true;
    // The flags and the rectangle below belong to the last item submitted, so call this directly
    // after the widget. A control inside BeginDisabled counts as disabled even when the caller
    // passes true.
    item.enabled = enabled && (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) == 0;
    add(std::move(item), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void record_text(std::string_view text, ImVec2 min, ImVec2 max, int missing_glyphs) {
    if (g_record == nullptr) return;
    RecordedItem item;
    item.label = std::string(text);
    item.missing_glyphs = missing_glyphs;
    add(std::move(item), min, max);
}

int begin_recorded_card() {
    if (g_record == nullptr) return -1;
    // The slot is reserved with a zero rectangle because the contents are recorded before the
    // card's size is known; end_recorded_card fills it in.
    g_record->cards.emplace_back();
    const int index = static_cast<int>(g_record->cards.size()) - 1;
    g_open_cards.push_back(index);
    return index;
}

void end_recorded_card(int card, ImVec2 min, ImVec2 max) {
    if (g_record == nullptr || card < 0) return;
    g_record->cards[static_cast<std::size_t>(card)] = rect_of(min, max);
    if (!g_open_cards.empty()) g_open_cards.pop_back();
}

}  // namespace quarn::app
