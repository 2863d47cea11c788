#pragma once

/** Named blocks of constant data compiled into the plug-in: the editor's typefaces and
    the knob filmstrips and skin images.

    | name                    | content                                               |
    | "Comfortaa_Regular_ttf" | the editor's typeface (TrueType)                      |
    | "LeagueSpartan_Bold_otf"| the logo's typeface (OpenType)                        |
    | "biPolar2_png"          | knob filmstrip, 255 frames of 100 x 100, centre-out   |
    | "uniPolar2_png"         | knob filmstrip, 255 frames of 100 x 100, from the start |
    | "skin_background_png"   | the page's background tile, 1280 x 800, opaque         |
    | "skin_backdrop_png", "skin_frame_png", "skin_icon_png" | placeholder skin images   |
*/
class EmbeddedResources
{
public:
    /** The named block and its size in bytes; null and 0 for a null or unknown name. */
    static const char* getNamed (const char* name, int& size) noexcept;

    static constexpr const char* editorTypeface = "Comfortaa_Regular_ttf";
    static constexpr const char* logoTypeface = "LeagueSpartan_Bold_otf";
};
