// Sections: region windows; top bar; footer; job card and panel; attention banner;
// page area; how-it-works window.
#include "app/regions.hpp"

#include "app/frame.hpp"

#include <algorithm>
#include <string>

#include "app/frame.hpp"
#include "app/frame_record.hpp"
#include "app/page_rules.hpp"
#include "app/pages.hpp"
#include "app/widgets.hpp"
#include "platform/filesystem.hpp"

namespace quarn::app {
namespace {

// Inner margins of the region frames: left and right, top, bottom (points).
constexpr float kSideMargin = 28;
// Unscaled points; dp() turns them into pixels where they are used, so sums may be formed before
// or after scaling.
struct Margins {
    float top;
    float bottom;
};
constexpr Margins kTopBarMargins{16, 16};
constexpr Margins kFooterMargins{12, 12};
constexpr Margins kJobPanelMargins{10, 4};
constexpr Margins kPageAreaMargins{4, 6};

constexpr float kTopBarRow = metrics::interact_height;
// This gap and the separator spacing are used both by draw_top_bar and by top_bar_height, and so
// keep the drawing and the reserved height in step.
constexpr float kTopBarGap = 12;
constexpr float kSeparatorSpacing = 6;
constexpr float kCardMargin = 18;
constexpr float kProgressBarHeight = 5;

// ---- Region windows ---------------------------------------------------------------------

// A borderless, fixed, `panel`-filled window covering `pos` + `size`, with its contents
// inside the side margins and the given top and bottom margins.
template <typename Draw>
void region(const char* id, ImVec2 pos, ImVec2 size, Margins margins, Draw&& draw) {
    // Keeping regions from coming to the front on focus leaves the how-it-works window above them
    // when one is clicked. Their settings are not saved because position and size are given anew
    // on each frame.
    constexpr ImGuiWindowFlags fixed =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
        ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    // The padding is zero because the margins are set by hand, through the cursor position and the
    // size of the inner child.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(palette::panel));
    const bool shown = ImGui::Begin(id, nullptr, fixed);
    ImGui::PopStyleColor();
    if (shown) {
        // At least one pixel each way: ImGui reads a child size of zero or less as "fill the
        // remaining space", which a very small window would otherwise ask for.
        const ImVec2 inner(std::max(1.0f, size.x - 2 * dp(kSideMargin)),
                           std::max(1.0f, size.y - dp(margins.top) - dp(margins.bottom)));
        ImGui::SetCursorPos(dp(kSideMargin, margins.top));
        const bool child = ImGui::BeginChild("contents", inner, false, fixed);
        // Both windows have latched the region style; the contents use the theme's.
        ImGui::PopStyleVar(3);
        // Begin and BeginChild may return false for a window that is clipped or collapsed. The
        // contents are then skipped, but EndChild and End are still called, as ImGui requires.
        if (child) draw();
        ImGui::EndChild();
    } else {
        // The three style values were pushed before Begin, so this branch must pop them too, or
        // they would leak into whatever is drawn next.
        ImGui::PopStyleVar(3);
    }
    ImGui::End();
}

// ---- Top bar -----------------------------------------------------------------------------

float top_bar_height() {
    // Adds up what draw_top_bar stacks: the row, its item spacing, the gap and the separator,
    // between the margins. That is 50 points plus the row height and the item spacing. A new
    // element there needs its height here, since the region does not grow.
    return dp(kTopBarMargins.top + kTopBarRow + metrics::item_spacing + kTopBarGap +
              kSeparatorSpacing + kTopBarMargins.bottom);
}

void draw_top_bar(AppState& state) {
    Row row(kTopBarRow);
    row.next(dp(32));
    brand_glyph(32);
    row.next(line_height(text_size::brand));
    strong("quarn", text_size::brand);
    row.next(line_height());
    text("v1.0.0", palette::muted);
    // The page changes inside the loop, so tabs drawn after the clicked one, and the regions after
    // the top bar, already see the new page in this frame.
    for (const Page page : {Page::Extract, Page::CreateArchive, Page::Activity}) {
        const bool first = page == Page::Extract;
        row.next(dp(36), first ? dp(metrics::item_spacing + 75) : -1.0f);
        // The string gives nav_tab a terminated text and lives until the call is over.
        const std::string label(page_label(page));
        if (nav_tab(label.c_str(), state.page == page)) state.page = page;
    }
    row.next_ending_at(content_right(), button_width("How it works"),
                       dp(metrics::secondary_button_height));
    if (secondary_button("How it works")) state.show_how_it_works = true;
    row.end();
    gap(kTopBarGap);
    separator_line(kSeparatorSpacing);
}

// ---- Footer ------------------------------------------------------------------------------

float footer_height() {
    return dp(kFooterMargins.top + metrics::interact_height + kFooterMargins.bottom);
}

void draw_footer(const AppState& state) {
    Row row(metrics::interact_height);
    row.next(line_height());
    text(kFooterTagline, palette::muted);
    const std::string status = footer_status(state);
    // The status is measured first so that it can end at the right edge whatever its length.
    row.next_ending_at(content_right(), text_extent(status).x, line_height());
    text(status, palette::muted);
    row.end();
}

// ---- Job card and panel --------------------------------------------------------------------

// Title row, bar, the status line with the figures, and for a reclaim the remaining size.
float job_card_height(JobKind kind) {
    // Must follow draw_job_card: title row, bar and status line with the spacing between them,
    // then one more line for a reclaim, and the card's margin above and below. The panel is a
    // region of fixed height, so a line not counted here would be cut off.
    float contents = dp(metrics::interact_height + metrics::item_spacing + kProgressBarHeight +
                        metrics::item_spacing) +
                     line_height();
    if (kind == JobKind::Reclaim) contents += dp(metrics::item_spacing) + line_height();
    return contents + 2 * dp(kCardMargin);
}

float job_panel_height(JobKind kind) {
    // The panel adds its own margins, 10 + 4 = 14 points, around the card.
    return dp(kJobPanelMargins.top + kJobPanelMargins.bottom) + job_card_height(kind);
}



bool folder_exists(const std::string& folder) {
    return platform::metadata(folder).has_value();
}

void draw_job_title_row(AppState& state, Toolkit& toolkit) {
    Row row(metrics::interact_height);
    const std::string title =
        state.headline ? *state.headline : std::string(job_label(state.job_kind)) + " in progress";
    // The title gives way to what the row holds on the right.
    const bool stopping = state.cancel_flag->load(std::memory_order_relaxed);
    // The folder lookup stands last, so the disk is asked only when a finished job that writes
    // files has left a destination. A folder deleted in the meantime takes the button away.
    const bool open_folder = !state.busy && state.job_kind != JobKind::Test &&
                             state.last_destination && folder_exists(*state.last_destination);
    const std::string reduced =
        "Archive reduced by " + format_size(state.progress ? state.progress->reclaimed : 0);
    // Adds up the items that are drawn further down under the same conditions, so a new one there
    // must be counted here. "Stop" needs a running job and "Open folder" an idle one, so at most
    // one button counts.
    float right_width = 0;
    if (state.busy) right_width += button_width(stopping ? "Stopping…" : "Stop");
    if (open_folder) right_width += button_width("Open folder");
    if (state.job_kind == JobKind::Reclaim) right_width += text_extent(reduced).x;
    right_width += 2 * dp(metrics::item_spacing);
    row.next(line_height(text_size::job_title));
    // The title keeps at least 40 points, even where the items on the right leave less.
    truncated_text(title, std::max(ImGui::GetContentRegionAvail().x - right_width, dp(40)),
                   palette::bright, title, text_size::job_title);

    // Items are placed from the right edge inwards: each button moves `right` to its own left side
    // less the spacing, and the reclaim figure ends there.
    float right = content_right();
    const float button_height = dp(metrics::interact_height);
    if (state.busy) {
        // ImGui takes a widget's identity from the part after "###", so the button stays the same
        // one when its label changes. The width is measured on the visible text alone.
        const char* label = stopping ? "Stopping…###stop" : "Stop###stop";
        right =
            row.next_ending_at(right, button_width(stopping ? "Stopping…" : "Stop"), button_height);
        ImGui::BeginDisabled(stopping);
        // A click only raises the flag, and the job has to end by itself. Until `busy` falls the
        // button reads "Stopping…" and is disabled, so the request is made once.
        if (standard_button(label) && !stopping)
            state.cancel_flag->store(true, std::memory_order_relaxed);
        ImGui::EndDisabled();
        right -= dp(metrics::item_spacing);
    } else if (open_folder) {
        right = row.next_ending_at(right, button_width("Open folder"), button_height);
        if (standard_button("Open folder")) {
            const Status opened = toolkit.open_folder(*state.last_destination);
            // The failure shows in the banner, as the job itself went well and its headline stays.
            if (!opened) state.attention = "Could not open folder: " + opened.error().to_string();
        }
        right -= dp(metrics::item_spacing);
    }
    if (state.job_kind == JobKind::Reclaim) {
        row.next_ending_at(right, text_extent(reduced).x, line_height());
        text(reduced, palette::accent);
    }
    row.end();
}

void draw_progress_bar(float fraction) {
    const float width = ImGui::GetContentRegionAvail().x;
    // The empty item reserves the space, because drawing through the draw list does not move the
    // layout on. Its rectangle is then the bar's track.
    ImGui::Dummy(ImVec2(width, dp(kProgressBarHeight)));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float radius = dp(3);
    draw->AddRectFilled(min, max, ImGui::GetColorU32(to_vec4(palette::panel)), radius);
    // At 0 only the track is seen. A bar 400 pixels wide is filled to 100 at 0.25;
    // progress_fraction never gives more than 1, so the fill stays inside the track.
    if (fraction > 0)
        draw->AddRectFilled(min, ImVec2(min.x + width * fraction, max.y),
                            ImGui::GetColorU32(to_vec4(palette::accent)), radius);
}

void draw_job_card(AppState& state, Toolkit& toolkit) {
    card_frame([&] {
        draw_job_title_row(state, toolkit);
        draw_progress_bar(progress_fraction(state.progress));
        // The entry (or outcome) on the left, how far the job is on the right.
        const std::string figures = job_figures(state);
        // The figures are measured first, because the text on the left gets only what they and two
        // item spacings leave over, and never less than 0.
        const float figures_width = figures.empty() ? 0.0f : text_extent(figures).x;
        const float right = content_right();
        const std::string line = job_status_line(state);
        Row row(text_size::body);
        row.next(line_height());
        truncated_text(line,
                       std::max(ImGui::GetContentRegionAvail().x - figures_width -
                                    (figures.empty() ? 0.0f : dp(2 * metrics::item_spacing)),
                                0.0f),
                       palette::muted, line);
        if (!figures.empty()) {
            row.next_ending_at(right, figures_width, line_height());
            text(figures, palette::muted);
        }
        row.end();
        // This is the extra line that job_card_height counts for a reclaim, so both conditions
        // must stay alike.
        if (state.job_kind == JobKind::Reclaim) {
            text("Source ZIP remaining: " +
                     format_size(state.progress ? state.progress->archive_size : 0),
                 palette::muted);
        }
    });
}

// ---- Attention banner ----------------------------------------------------------------------

void draw_attention_banner(AppState& state) {
    framed(
        [&] {
            const float right = content_right();
            const float dismiss_width = button_width("Dismiss");
            const float text_width =
                std::max(dp(40), ImGui::GetContentRegionAvail().x - dismiss_width -
                                     dp(metrics::item_spacing));
            // The group makes title and text one item, so that SameLine puts the button beside the
            // whole block and not after the last line of text.
            ImGui::BeginGroup();
            strong("Needs attention");
            wrapped_text(*state.attention, palette::danger, text_width);
            ImGui::EndGroup();
            ImGui::SameLine();
            ImGui::SetCursorPosX(right - dismiss_width);
            // Comes last because it clears `attention`, which the text above dereferences. The
            // caller has checked that it is set.
            if (standard_button("Dismiss")) dismiss_attention(state);
        },
        palette::danger, 12, 7);
}

// ---- Page area ---------------------------------------------------------------------------

void draw_page_area(AppState& state, Toolkit& toolkit) {
    // The banner takes its height from the page area, so the page below it starts lower while an
    // error is shown.
    if (state.attention) {
        draw_attention_banner(state);
        gap(10);
    }
    switch (state.page) {
        case Page::Extract:
            draw_extract_page(state, toolkit);
            break;
        case Page::CreateArchive:
            draw_create_page(state, toolkit);
            break;
        case Page::Activity:
            draw_activity_page(state, toolkit);
            break;
    }
}

// ---- How-it-works window -------------------------------------------------------------------

void draw_how_it_works_window(AppState& state) {
    if (!state.show_how_it_works) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Size and centre apply only to the first showing, so the user can move and resize the window
    // afterwards. With its settings unsaved, the next start of the program begins from the middle
    // again.
    ImGui::SetNextWindowSize(dp(570, 510), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                   viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                            ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
    // ImGui sets this to false when the close box is clicked, and the change is carried over to
    // the state after End.
    bool open = true;
    ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(grey(60)));
    const bool shown = ImGui::Begin("How Quarn works", &open, ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    if (shown) draw_how_it_works();
    ImGui::End();
    if (!open) state.show_how_it_works = false;
}

}  // namespace

bool job_card_in_page(const AppState& state) {
    // When this holds, the extract page has the card's place and draw_regions leaves the bottom
    // panel out, so the card is not shown twice.
    return state.page == Page::Extract && state.archive.has_value();
}

float job_card_height_for(JobKind kind) {
    // Makes the height of the otherwise file-local card known outside, so that room can be kept
    // for it before draw_job_card_here draws it.
    return job_card_height(kind);
}

void draw_job_card_here(AppState& state, Toolkit& toolkit) {
    draw_job_card(state, toolkit);
}

bool job_panel_visible(const AppState& state) {
    // Reading an archive gets no card. Any other job has one while it runs, and afterwards for as
    // long as its headline stands; dismissing a failure removes that headline.
    return state.job_kind != JobKind::ReadArchive && (state.busy || state.headline.has_value());
}

float progress_fraction(const std::optional<ProgressUpdate>& progress) {
    if (!progress) return 0;
    double fraction = 0;
    // Bytes are preferred because files differ in size: 3 of 4 files done but 10 of 100 bytes
    // gives 0.1, not 0.75. File counts serve when no byte total is known, and without either total
    // the result is 0, so nothing is divided by zero.
    if (progress->bytes_total != 0)
        fraction =
            static_cast<double>(progress->bytes_done) / static_cast<double>(progress->bytes_total);
    else if (progress->total != 0)
        fraction = static_cast<double>(progress->current) / static_cast<double>(progress->total);
    // More done than the stated total still counts as full, so the bar cannot run past its end.
    return static_cast<float>(std::min(fraction, 1.0));
}

namespace {

// A modal question in the middle of the window, open while `asked` holds; true when
// it is drawn this frame (the caller ends it with ImGui::EndPopup).
bool begin_question(const char* id, bool asked, float width) {
    // Opened only when not open yet, since the function runs on every frame while the question
    // stands.
    if (asked && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The height of 0 lets ImGui fit the window to its contents, so a longer text makes it taller.
    ImGui::SetNextWindowSize(ImVec2(dp(width), 0));
    constexpr ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    if (!ImGui::BeginPopupModal(id, nullptr, flags)) return false;
    // The popup can still be open after `asked` has been cleared elsewhere. It is then closed and
    // ended here, because a caller that gets false must not call EndPopup.
    if (asked) return true;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
}

}  // namespace

// Asked when the window is closed during a job: stop it and close, or keep working.
void draw_close_question(AppState& state) {
    if (!begin_question("Close Quarn?###close_question", state.close_prompt, 420)) return;
    strong(kCloseQuestion);
    wrapped_text(close_consequence(state.job_kind), palette::muted);
    gap(8);
    const float spacing = dp(metrics::item_spacing);
    // Two equal buttons share the row with one spacing between them: 388 pixels with a spacing of
    // 8 gives 190 each.
    const float width = (ImGui::GetContentRegionAvail().x - spacing) / 2;
    if (primary_button("Stop and close", true, width)) {
        stop_and_close(state);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine(0, spacing);
    if (secondary_button("Keep working", width)) {
        // The flag has to be cleared along with the popup; otherwise begin_question would open it
        // again on the next frame.
        state.close_prompt = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

namespace {

// Asked before a reclaim run is abandoned: what stays where, then abandon or keep it.
void draw_abandon_question(AppState& state, Toolkit& toolkit) {
    if (!begin_question("Abandon recovery?###abandon_question", state.abandon_prompt.has_value(),
                        480))
        return;
    strong("Abandon this reclaim run?");
    // One paragraph per line: the text shows control characters as escapes.
    std::string_view lines = *state.abandon_prompt;
    // Takes one line per turn. Without a further newline, `end` is the size of the rest, and the
    // second min keeps the cut from going past it. "a\nb" gives "a" and "b", and a newline at the
    // very end adds no empty paragraph.
    while (!lines.empty()) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        wrapped_text(lines.substr(0, end), palette::muted);
        lines.remove_prefix(std::min(end + 1, lines.size()));
    }
    wrapped_text("The recovery journal is removed; the run cannot be resumed afterwards.",
                 palette::warning);
    gap(8);
    const float spacing = dp(metrics::item_spacing);
    const float width = (ImGui::GetContentRegionAvail().x - spacing) / 2;
    if (primary_button("Abandon recovery", true, width)) {
        // Clears `abandon_prompt`, which `lines` above points into, so the text must not be used
        // after this call.
        confirm_abandon(state, toolkit.context());
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine(0, spacing);
    if (secondary_button("Keep the journal", width)) {
        cancel_abandon(state);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

void draw_regions(AppState& state, Toolkit& toolkit) {
    record_frame_start();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 origin = viewport->WorkPos;
    const float width = viewport->WorkSize.x;
    // The lower edge of the space still free. Footer and panel are each taken off it from below,
    // and the page area gets what remains. In a window 800 high with a top bar of 90, a footer of
    // 56 and a panel of 110, the page gets 544.
    float bottom = origin.y + viewport->WorkSize.y;

    const float top = top_bar_height();
    region("##top_bar", origin, ImVec2(width, top), kTopBarMargins, [&] { draw_top_bar(state); });

    const float footer = footer_height();
    bottom -= footer;
    region("##footer", ImVec2(origin.x, bottom), ImVec2(width, footer), kFooterMargins,
           [&] { draw_footer(state); });

    // Decided after the top bar is drawn, so a click on a tab moves the card between panel and
    // page within the same frame.
    if (job_panel_visible(state) && !job_card_in_page(state)) {
        const float panel = job_panel_height(state.job_kind);
        bottom -= panel;
        region("##job_panel", ImVec2(origin.x, bottom), ImVec2(width, panel), kJobPanelMargins,
               [&] { draw_job_card(state, toolkit); });
    }

    // The page area is drawn after the others because its height depends on whether the panel is
    // there. It keeps at least one pixel when the window is too low for all of them.
    const float page_top = origin.y + top;
    region("##page_area", ImVec2(origin.x, page_top),
           ImVec2(width, std::max(1.0f, bottom - page_top)), kPageAreaMargins,
           [&] { draw_page_area(state, toolkit); });

    // These windows float over the regions and take no space from the layout. Each one checks for
    // itself whether it is wanted in this frame.
    draw_how_it_works_window(state);
    draw_close_question(state);
    draw_abandon_question(state, toolkit);
}

}  // namespace quarn::app
