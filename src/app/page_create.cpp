// The Create archive page: sources, output path and the "Create ZIP" button.
#include "app/pages.hpp"
#include "app/widgets.hpp"

namespace quarn::app {

void draw_create_page(AppState&, Toolkit&) {
    text("Pack something good.", palette::ink, text_size::heading);
}

}  // namespace quarn::app
