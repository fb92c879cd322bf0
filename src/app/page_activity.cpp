// The Activity page: the jobs finished during this run, newest first.
#include "app/pages.hpp"
#include "app/widgets.hpp"

namespace quarn::app {

void draw_activity_page(AppState&, Toolkit&) {
    text("Your work, at a glance.", palette::ink, text_size::heading);
}

}  // namespace quarn::app
