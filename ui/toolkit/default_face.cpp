/*
 * Picks the font face the toolkit draws its text with. CDefaultFace::Select first uses GDI
 * enumeration to look for the preferred faces in kFaces and takes the first one present. When that
 * face lacks a glyph of the texts to show, Select enumerates the installed faces. PlanFaces then
 * ranks them, probes each through GlyphCoverage and builds a FacePlan: one main face, plus a map
 * from each uncovered character to another face of the plan. The chosen face becomes the GDI font
 * held in font_ until Release.
 */
#include "ui/toolkit/skin.h"
#include <algorithm>
#include <cwchar>
#include "base/log.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// ---- default face ----

namespace {

// Pairs each preferred face name with its bit; the order of kFaces is also the order of preference
// FaceFromBits follows.
struct FaceName { DWORD bit; const wchar_t* name; };
constexpr FaceName kFaces[] = {
    {kFaceMsYaHeiCn, L"微软雅黑"}, {kFaceMsYaHei, L"Microsoft YaHei"}, {kFaceMsYaHeiUi, L"Microsoft YaHei UI"},
    {kFaceSimSun, L"宋体"},       {kFaceMingLiU, L"新細明體"},          {kFaceTahoma, L"Tahoma"},
};

int CALLBACK CollectPreferredFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM param) {
    // param is the caller's DWORD of bits; each enumerated family ORs in its bit, which is zero
    // for faces not in kFaces.
    DWORD& bits = *reinterpret_cast<DWORD*>(param);
    bits |= FaceBitOf(lf->lfFaceName);
    return (bits & kFaceAll) == kFaceAll ? 0 : 1;  // stop once every preferred face is known
}

bool IsEastAsianCharset(BYTE charset) {
    return charset == GB2312_CHARSET || charset == CHINESEBIG5_CHARSET || charset == SHIFTJIS_CHARSET ||
           charset == HANGUL_CHARSET || charset == JOHAB_CHARSET;
}

// One entry per family, whatever its styles and charsets. Symbol and raster faces draw no text.
int CALLBACK CollectFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM param) {
    auto& faces = *reinterpret_cast<std::vector<FaceCandidate>*>(param);
    // Returning 1 keeps the enumeration going; skipped faces are simply not recorded.
    if (lf->lfCharSet == SYMBOL_CHARSET || !(type & TRUETYPE_FONTTYPE)) return 1;
    const bool cjk = IsEastAsianCharset(lf->lfCharSet);
    for (FaceCandidate& f : faces) {
        // A family is reported once per charset; later reports only add the CJK flag, so a family
        // listed under both GB2312 and a Western charset becomes one CJK candidate.
        if (f.name == lf->lfFaceName) {
            f.cjk = f.cjk || cjk;
            return 1;
        }
    }
    faces.push_back(FaceCandidate{lf->lfFaceName, lf->lfPitchAndFamily, cjk});
    return 1;
}

// Sans by its family bits, or by the name where fonts do not say (CJK fonts often do not).
bool IsSansFace(const FaceCandidate& f) {
    // The high nibble of lfPitchAndFamily holds the family, e.g. FF_SWISS for sans faces.
    if ((f.pitchAndFamily & 0xF0) == FF_SWISS) return true;
    for (const wchar_t* hint : {L"Sans", L"sans", L"Hei", L"Gothic", L"黑"})
        if (f.name.find(hint) != std::wstring::npos) return true;
    return false;
}

// GDI+ draws with a face only when it can make a family of it.
bool GdiplusKnows(const std::wstring& face) {
    // Without a usable installed-font collection GDI+ draws no text, so no face counts as known.
    if (!InstalledFontsUsable()) return false;
    GpFontFamily* family = nullptr;
    if (GdipCreateFontFamilyFromName(face.c_str(), nullptr, &family) != Ok) return false;
    GdipDeleteFontFamily(family);
    return true;
}

std::wstring DefaultGuiFace() {
    LOGFONTW lf{};
    if (::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf) && lf.lfFaceName[0]) return lf.lfFaceName;
    return L"MS Shell Dlg";
}

// The characters of `texts` a face must draw, each once; controls and spaces draw no glyph.
std::wstring CharsOf(const std::wstring& texts) {
    std::wstring chars;
    for (wchar_t c : texts)
        if (c > L' ' && chars.find(c) == std::wstring::npos) chars += c;
    return chars;
}

// The glyphs the face really has: GDI answers for the face alone, without the fallbacks a
// renderer may link to it.
std::vector<bool> GlyphCoverage(HDC dc, const std::wstring& face, const std::wstring& chars) {
    std::vector<bool> has;
    // An empty result is what callers treat as an unusable face.
    if (chars.empty() || !GdiplusKnows(face)) return has;
    HFONT font = ::CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str());
    if (!font) return has;
    HGDIOBJ old = ::SelectObject(dc, font);
    std::vector<WORD> glyphs(chars.size());
    if (::GetGlyphIndicesW(dc, chars.c_str(), static_cast<int>(chars.size()), glyphs.data(),
                           GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR) {
        has.resize(chars.size());
        // GGI_MARK_NONEXISTING_GLYPHS makes GDI write 0xFFFF for each character the face lacks; on
        // GDI_ERROR the vector stays empty.
        for (size_t i = 0; i < chars.size(); ++i) has[i] = glyphs[i] != 0xFFFF;
    }
    ::SelectObject(dc, old);
    ::DeleteObject(font);
    return has;
}

bool All(const std::vector<bool>& has) {
    // An empty vector means the probe failed, so it never counts as full coverage.
    return !has.empty() && std::find(has.begin(), has.end(), false) == has.end();
}

}  // namespace

bool InstalledFontsUsable() {
    // Evaluated once per process; the result, and its single log line, are kept in the static.
    static const bool usable = [] {
        GpFontCollection* installed = nullptr;
        const GpStatus status = GdipNewInstalledFontCollection(&installed);
        if (status != Ok)
            Log(L"installed fonts not listed, status %d: text is left undrawn", static_cast<int>(status));
        return status == Ok;
    }();
    return usable;
}

DWORD FaceBitOf(const wchar_t* family) {
    // Matches case-insensitively; a null or unknown name yields no bit.
    if (!family) return 0;
    for (const FaceName& f : kFaces)
        if (::lstrcmpiW(family, f.name) == 0) return f.bit;
    return 0;
}

FacePlan PlanFaces(std::vector<FaceCandidate> installed, const std::wstring& texts, const GlyphProbe& probe,
                   const std::wstring& guiFace) {
    // Nameless faces and the @-prefixed vertical-writing variants are dropped before ranking.
    installed.erase(std::remove_if(installed.begin(), installed.end(),
                                   [](const FaceCandidate& f) { return f.name.empty() || f.name[0] == L'@'; }),
                    installed.end());
    // Rank 0 is sans CJK, 1 sans other, 2 non-sans CJK, 3 the rest; the stable sort keeps
    // enumeration order within a rank.
    auto rank = [](const FaceCandidate& f) { return (IsSansFace(f) ? 0 : 2) + (f.cjk ? 0 : 1); };
    std::stable_sort(installed.begin(), installed.end(),
                     [&](const FaceCandidate& a, const FaceCandidate& b) { return rank(a) < rank(b); });
    const std::wstring chars = CharsOf(texts);
    // With nothing to draw, the top-ranked face wins without probing, and the plan is complete
    // only if some face was installed.
    if (chars.empty()) return FacePlan{{installed.empty() ? guiFace : installed[0].name}, {}, !installed.empty()};
    std::vector<std::vector<bool>> coverage;
    size_t best = 0, bestCount = 0;
    for (const FaceCandidate& f : installed) {
        coverage.push_back(probe(f.name, chars));
        if (coverage.back().size() != chars.size()) coverage.back().clear();  // not usable
        const std::vector<bool>& has = coverage.back();
        // The first face in rank order that covers every character ends the search with a one-face
        // plan.
        if (All(has)) return FacePlan{{f.name}, {}, true};
        const size_t count = static_cast<size_t>(std::count(has.begin(), has.end(), true));
        // Strictly greater, so on a tie the higher-ranked face stays best: A and B each covering 3
        // of 5 characters leaves A as best.
        if (count > bestCount) best = coverage.size() - 1, bestCount = count;
    }
    // No face draws even one character, so the GUI face is used alone.
    if (bestCount == 0) return FacePlan{{guiFace}, {}};
    FacePlan plan{{installed[best].name}, {}, true};
    // Each character the main face lacks goes to the first face in rank order that has it; that
    // face is appended to plan.faces once. Example: main face A lacks 'x' and B covers it, giving
    // faces {A, B} and others['x'] = 1.
    for (size_t i = 0; i < chars.size(); ++i) {
        if (coverage[best][i]) continue;
        for (size_t f = 0; f < installed.size(); ++f) {
            if (coverage[f].empty() || !coverage[f][i]) continue;
            auto at = std::find(plan.faces.begin(), plan.faces.end(), installed[f].name);
            if (at == plan.faces.end()) at = plan.faces.insert(plan.faces.end(), installed[f].name);
            plan.others[chars[i]] = static_cast<size_t>(at - plan.faces.begin());
            break;
        }
        // A character no face covers leaves the plan incomplete, but the remaining characters are
        // still mapped.
        plan.complete = plan.complete && (plan.others.count(chars[i]) != 0);
    }
    return plan;
}

const wchar_t* FaceFromBits(DWORD bits) {
    for (const FaceName& f : kFaces)
        if (bits & f.bit) return f.name;
    // With no known bit set, the name of the kFaceSimSun entry is returned.
    return L"宋体";
}

void CDefaultFace::Select(const std::wstring& texts) {
    LARGE_INTEGER t0{}, t1{}, freq{};
    ::QueryPerformanceCounter(&t0);
    using VersionFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    DWORD major = 0, minor = 0, build = 0;
    bool known = false;
    if (HMODULE ntdll = ::LoadLibraryW(L"ntdll.dll")) {
        auto fn = reinterpret_cast<VersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
        if (fn) {
            fn(&major, &minor, &build);
            known = true;
        }
        ::FreeLibrary(ntdll);
    }
    bits_ = 0;
    // Enumeration runs only when the NT version is known and its major number is 6 or higher;
    // otherwise the kFaceSimSun face is assumed without checking.
    if (known && major >= 6) {
        HDC screen = ::GetDC(nullptr);
        ::EnumFontFamiliesW(screen, nullptr, &CollectPreferredFace, reinterpret_cast<LPARAM>(&bits_));
        ::ReleaseDC(nullptr, screen);
    } else {
        bits_ = kFaceSimSun;
    }
    face_ = FaceFromBits(bits_);
    const std::wstring chars = CharsOf(texts);
    // One memory DC serves every glyph probe of this selection and is deleted once planning ends.
    HDC probeDc = ::CreateCompatibleDC(nullptr);
    GlyphProbe probe = [probeDc](const std::wstring& face, const std::wstring& wanted) {
        return GlyphCoverage(probeDc, face, wanted);
    };
    // The preferred face is kept only if some preferred face was found and it draws every
    // character; with no text, being usable by GDI+ is enough.
    if ((bits_ & kFaceAll) && (chars.empty() ? GdiplusKnows(face_) : All(probe(face_, chars)))) {
        plan_ = FacePlan{{face_}, {}, true};
    } else {
        // None of the preferred faces draws every text: a face lacking a glyph shows boxes. The
        // faces listing Chinese first; every installed face only when none of them has it all
        // (enumerating them all costs several times more).
        for (BYTE charset : {static_cast<BYTE>(GB2312_CHARSET), static_cast<BYTE>(DEFAULT_CHARSET)}) {
            std::vector<FaceCandidate> installed;
            LOGFONTW query{};
            query.lfCharSet = charset;
            HDC screen = ::GetDC(nullptr);
            ::EnumFontFamiliesExW(screen, &query, &CollectFace, reinterpret_cast<LPARAM>(&installed), 0);
            ::ReleaseDC(nullptr, screen);
            // If the GB2312 pass is incomplete, the DEFAULT_CHARSET pass replaces its plan even
            // when that one is incomplete too.
            plan_ = PlanFaces(std::move(installed), texts, probe, DefaultGuiFace());
            if (plan_.complete) break;
        }
        // Every return of PlanFaces carries at least one face, so index 0 exists.
        face_ = plan_.faces[0];
    }
    if (probeDc) ::DeleteDC(probeDc);
    // Any font made by an earlier Select is deleted before the new one replaces it.
    if (font_) ::DeleteObject(font_);
    font_ = ::CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, face_.c_str());
    ::QueryPerformanceCounter(&t1);
    ::QueryPerformanceFrequency(&freq);
    // A zero counter frequency leaves the time at 0 instead of dividing by it.
    selectMs_ = freq.QuadPart ? 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / freq.QuadPart : 0;
}

void CDefaultFace::Release() {
    // A second call finds font_ null and deletes nothing.
    if (font_) ::DeleteObject(font_);
    font_ = nullptr;
}

