/* The stb implementations the window uses (image decoding for the icon, PNG and BMP
 * writing for captures, Dear ImGui's font rasteriser and rectangle packer). On Linux
 * they come from Debian's libstb; the Windows build compiles the same headers here. */
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_TRUETYPE_IMPLEMENTATION
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
#include <stb_rect_pack.h>
#include <stb_truetype.h>
