/*
 * Keeps registries of images, fonts and cursors by id, and builds each resource only on its first
 * Get. The result is cached, even a failed one, until ReleaseAll drops it. Register calls only
 * record parameters, and only the first registration of an id counts. GetRunFont makes a copy of a
 * registered font in another face of the default face plan, keyed by source font and face index,
 * and falls back to the source font when that fails. ResInitializer::Init registers the fixed set
 * of fonts, the hand cursor and the PNG images; Release frees all built objects so that later Gets
 * build them again.
 */
#include "ui/toolkit/skin.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// ---- resource manager ----

void CSkinResourceManager::RegisterImage(int id, int resId, int frames) {
    if (images_.count(id)) return;  // first registration wins
    ImageEntry& e = images_[id];
    e.resId = resId;
    e.frames = frames;
}

void CSkinResourceManager::RegisterFont(int id, const std::wstring& face, int size, int style) {
    if (fonts_.count(id)) return;
    FontEntry& e = fonts_[id];
    e.face = face;
    e.size = size;
    e.style = style;
}

void CSkinResourceManager::RegisterCursor(int id, LPCWSTR name, BOOL system) {
    if (cursors_.count(id)) return;
    CursorEntry& e = cursors_[id];
    // A name may be a predefined ordinal (MAKEINTRESOURCE); a text is copied, never kept by pointer.
    if (IS_INTRESOURCE(name)) e.ordinal = reinterpret_cast<ULONG_PTR>(name);
    else if (name) e.name = name;
    e.system = system;
}

CImage* CSkinResourceManager::GetImage(int id, HINSTANCE module) {
    if (id == -1) return nullptr;
    auto it = images_.find(id);
    if (it == images_.end()) return nullptr;
    ImageEntry& e = it->second;
    // The flag is set before loading, so a failed or missing resource is not retried and the same
    // empty CImage is returned from then on.
    if (!e.loaded) {
        e.loaded = true;
        e.image = std::make_unique<CImage>();
        e.image->SetFrameCount(e.frames);
        // Only ids that fit in a WORD are loaded as resource ids; any other id keeps an empty
        // image that still has its frame count set.
        if (e.resId >= 0 && e.resId <= 0xFFFF)
            e.image->LoadFromResourceOnDemand(static_cast<WORD>(e.resId), module, L"PNG");
    }
    return e.image.get();
}

GpFont* CSkinResourceManager::GetFont(int id) {
    auto it = fonts_.find(id);
    if (it == fonts_.end()) return nullptr;
    FontEntry& e = it->second;
    // Marked as created before trying, so a face that fails even with the sans fallback returns
    // nullptr on every call without trying again.
    if (!e.created) {
        e.created = true;
        GpFontFamily* family = nullptr;
        // A face GDI+ does not know (the default GUI font's, on a system without any face that
        // covers Chinese) still draws in the generic sans family rather than not at all.
        if (InstalledFontsUsable() && (GdipCreateFontFamilyFromName(e.face.c_str(), nullptr, &family) == Ok ||
                                       GdipGetGenericFontFamilySansSerif(&family) == Ok)) {
            // The size is in pixels, so kFont12 registered with size 12 becomes a 12-pixel font.
            if (GdipCreateFont(family, static_cast<REAL>(e.size), e.style, UnitPixel, &e.font) != Ok) e.font = nullptr;
            GdipDeleteFontFamily(family);
        }
    }
    return e.font;
}

GpFont* CSkinResourceManager::GetRunFont(GpFont* font, size_t face) {
    const FacePlan& plan = CDefaultFace::Instance()->GetPlan();
    // Face index 0, a null font and indexes past the plan's faces all return the given font
    // unchanged.
    if (!font || face == 0 || face >= plan.faces.size()) return font;
    auto it = runFonts_.find({font, face});
    if (it == runFonts_.end()) {
        GpFont* made = nullptr;
        REAL size = 0;
        INT style = 0;
        Unit unit = UnitPixel;
        GpFontFamily* family = nullptr;
        if (GdipGetFontSize(font, &size) == Ok && GdipGetFontStyle(font, &style) == Ok &&
            GdipGetFontUnit(font, &unit) == Ok && InstalledFontsUsable() &&
            GdipCreateFontFamilyFromName(plan.faces[face].c_str(), nullptr, &family) == Ok) {
            if (GdipCreateFont(family, size, style, unit, &made) != Ok) made = nullptr;
            GdipDeleteFontFamily(family);
        }
        // A failed creation is stored as nullptr under its (font, face) key, so later calls skip
        // the lookup and return the source font.
        it = runFonts_.emplace(std::make_pair(font, face), made).first;
    }
    return it->second ? it->second : font;
}

HCURSOR CSkinResourceManager::GetCursor(int id) {
    auto it = cursors_.find(id);
    if (it == cursors_.end()) return nullptr;
    CursorEntry& e = it->second;
    if (!e.loaded) {
        e.loaded = true;
        // A nonzero ordinal means the cursor was registered by MAKEINTRESOURCE rather than by a
        // name.
        LPCWSTR name = e.ordinal ? MAKEINTRESOURCEW(e.ordinal) : e.name.c_str();
        // System cursors load with a null instance; all others load from the executable's own
        // module.
        e.cursor = ::LoadCursorW(e.system ? nullptr : ::GetModuleHandleW(nullptr), name);
    }
    return e.cursor;
}

// Registrations stay in place and only built objects are dropped, so each Get after this builds
// its resource again.
void CSkinResourceManager::ReleaseAll() {
    for (auto& [id, e] : images_) {
        e.image.reset();
        e.loaded = false;
    }
    for (auto& [id, e] : fonts_) {
        if (e.font) GdipDeleteFont(e.font);
        e.font = nullptr;
        e.created = false;
    }
    // Run fonts are keyed by the pointers of the fonts freed above, so all of them are freed and
    // the map is emptied together with those fonts.
    for (auto& [key, font] : runFonts_)
        if (font) GdipDeleteFont(font);
    runFonts_.clear();
    // Cursors from LoadCursor are shared and are never destroyed.
    for (auto& [id, e] : cursors_) {
        e.cursor = nullptr;
        e.loaded = false;
    }
}


// ---- registration ----

ResInitializer::~ResInitializer() = default;

void ResInitializer::Init() {
    CSkinResourceManager* skin = GetSkin();
    if (!skin) return;
    // Every registered font uses the default face name as it is when Init runs.
    const std::wstring face = CDefaultFace::Instance()->GetFaceName();
    struct FontSpec { int id, size, style; };
    static const FontSpec fonts[] = {
        {kFont8, 8, FontStyleRegular},         {kFont9, 9, FontStyleRegular},
        {kFont12, 12, FontStyleRegular},       {kFont12Underline, 12, FontStyleUnderline},
        {kFont12Bold, 12, FontStyleBold},      {kFont14, 14, FontStyleRegular},
        {kFont14Underline, 14, FontStyleUnderline}, {kFont14Bold, 14, FontStyleBold},
        {kFont15Bold, 15, FontStyleBold},      {kFont17, 17, FontStyleRegular},
        {kFont16, 16, FontStyleRegular},       {kFont18, 18, FontStyleRegular},
        {kFont22, 22, FontStyleRegular},
    };
    for (const FontSpec& f : fonts) skin->RegisterFont(f.id, face, f.size, f.style);
    skin->RegisterCursor(kCursorHand, IDC_HAND, TRUE);

    // Every image id is its PNG resource id; ids without a picture in this build give an
    // invalid image, which draws nothing.
    static const int images[][2] = {
        {237, 3}, {238, 3}, {239, 8}, {240, 8}, {241, 3}, {242, 3}, {244, 1}, {245, 8}, {246, 1}, {247, 1},
        {248, 1}, {252, 1}, {254, 3}, {255, 3}, {257, 1}, {258, 1}, {259, 1}, {260, 3}, {261, 1}, {262, 8},
        {263, 50}, {264, 1}, {265, 16}, {266, 1}, {267, 20}, {268, 1}, {300, 1}, {301, 3}, {302, 3}, {304, 3},
        {305, 1}, {306, 1}, {307, 3}, {308, 8}, {309, 8}, {310, 8}, {311, 8}, {312, 1}, {313, 1}, {314, 1},
        {315, 1}, {316, 3}, {319, 1}, {320, 1}, {321, 1}, {322, 1}, {323, 3},
    };
    // Each image id is also its resource id; the second column is the frame count passed to
    // SetFrameCount.
    for (const auto& img : images) skin->RegisterImage(img[0], img[0], img[1]);
}

void ResInitializer::Release() {
    if (CSkinResourceManager* skin = GetSkin()) skin->ReleaseAll();
}

