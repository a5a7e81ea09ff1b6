#include "ui/toolkit/skin.h"
#include <cwchar>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// ---- default face ----

namespace {

struct FaceName { DWORD bit; const wchar_t* name; };
constexpr FaceName kFaces[] = {
    {kFaceMsYaHeiCn, L"微软雅黑"}, {kFaceMsYaHei, L"Microsoft YaHei"}, {kFaceMsYaHeiUi, L"Microsoft YaHei UI"},
    {kFaceSimSun, L"宋体"},       {kFaceMingLiU, L"新細明體"},          {kFaceTahoma, L"Tahoma"},
};

int CALLBACK CollectFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM param) {
    DWORD& bits = *reinterpret_cast<DWORD*>(param);
    bits |= FaceBitOf(lf->lfFaceName);
    return (bits & kFaceAll) == kFaceAll ? 0 : 1;  // stop once every preferred face is known
}

int CALLBACK CollectChineseFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM param) {
    auto& faces = *reinterpret_cast<std::vector<FaceCandidate>*>(param);
    for (const FaceCandidate& f : faces)
        if (f.name == lf->lfFaceName) return 1;  // one entry per family, whatever its styles
    faces.push_back(FaceCandidate{lf->lfFaceName, lf->lfPitchAndFamily});
    return 1;
}

// Sans by its family bits, or by the name where fonts do not say (CJK fonts often do not).
bool IsSansFace(const FaceCandidate& f) {
    if ((f.pitchAndFamily & 0xF0) == FF_SWISS) return true;
    for (const wchar_t* hint : {L"Sans", L"sans", L"Hei", L"Gothic", L"黑"})
        if (f.name.find(hint) != std::wstring::npos) return true;
    return false;
}

// GDI+ draws with a face only when it can make a family of it.
bool GdiplusKnows(const std::wstring& face) {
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

}  // namespace

DWORD FaceBitOf(const wchar_t* family) {
    if (!family) return 0;
    for (const FaceName& f : kFaces)
        if (::lstrcmpiW(family, f.name) == 0) return f.bit;
    return 0;
}

std::wstring FallbackFace(const std::vector<FaceCandidate>& chinese, const std::wstring& guiFace) {
    const FaceCandidate* first = nullptr;
    for (const FaceCandidate& f : chinese) {
        if (f.name.empty() || f.name[0] == L'@') continue;
        if (IsSansFace(f)) return f.name;
        if (!first) first = &f;
    }
    return first ? first->name : guiFace;
}

const wchar_t* FaceFromBits(DWORD bits) {
    for (const FaceName& f : kFaces)
        if (bits & f.bit) return f.name;
    return L"宋体";
}

void CDefaultFace::Select() {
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
    if (known && major >= 6) {
        HDC screen = ::GetDC(nullptr);
        ::EnumFontFamiliesW(screen, nullptr, &CollectFace, reinterpret_cast<LPARAM>(&bits_));
        ::ReleaseDC(nullptr, screen);
    } else {
        bits_ = kFaceSimSun;
    }
    face_ = FaceFromBits(bits_);
    if (!(bits_ & kFaceAll) || !GdiplusKnows(face_)) {
        // None of the preferred faces: without another face every text would stay blank.
        std::vector<FaceCandidate> chinese, usable;
        LOGFONTW query{};
        query.lfCharSet = GB2312_CHARSET;
        HDC screen = ::GetDC(nullptr);
        ::EnumFontFamiliesExW(screen, &query, &CollectChineseFace, reinterpret_cast<LPARAM>(&chinese), 0);
        ::ReleaseDC(nullptr, screen);
        for (const FaceCandidate& f : chinese)
            if (GdiplusKnows(f.name)) usable.push_back(f);
        face_ = FallbackFace(usable, DefaultGuiFace());
    }
    if (font_) ::DeleteObject(font_);
    font_ = ::CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, face_.c_str());
}

void CDefaultFace::Release() {
    if (font_) ::DeleteObject(font_);
    font_ = nullptr;
}

