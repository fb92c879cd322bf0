// The Extract page: the archive page with its drop zone, contents list and the
// extraction setup column.
#include "app/pages.hpp"
#include "app/widgets.hpp"

namespace quarn::app {

void draw_extract_page(AppState&, Toolkit&) {
    text("Make room as you unpack.", palette::ink, text_size::heading);
}

}  // namespace quarn::app
