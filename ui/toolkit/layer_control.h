// The control tree of a layered window: windowless controls in groups, rooted in a root view
// that the window drives with its paint, timer, mouse and cursor traffic. Rectangles are relative
// to the parent's top-left; the root view's rectangle is the window's client area.
#pragma once
#include <windows.h>
#include <map>
#include <string>
#include <vector>
#include "ui/toolkit/ilayer_window.h"
#include "ui/toolkit/skin.h"

// Type codes: the tree recognises groups and the root by these, not by class.
enum : int {
    // The codes are not contiguous. A new control type needs a number that none of these uses,
    // because a type is told apart only by this value.
    kLayerRootView = 1,
    kLayerButton = 2,
    kLayerImage = 3,
    kLayerLabel = 4,
    kLayerProgress = 7,
    kLayerGroup = 11,
    kLayerAnimate = 12,
    kLayerCheckbox = 18,
};

struct ILayerControl {
    virtual void Release() = 0;
    virtual UINT GetID() = 0;
    virtual void SetID(UINT id) = 0;
    virtual int GetPage() = 0;
    virtual void SetPage(int page, BOOL redraw) = 0;
    virtual int GetTimerID() = 0;
    virtual int GetType() = 0;
    virtual BOOL IsVisible() = 0;
    virtual void SetVisible(BOOL visible, BOOL redraw) = 0;
    virtual BOOL IsEnabled() = 0;
    virtual void SetEnabled(BOOL enabled, BOOL redraw) = 0;
    // Each getter fills the caller's structure and returns that same pointer, so a call can sit
    // inside an expression.
    virtual RECT* GetWindowRect(RECT* out) = 0;
    virtual RECT* GetRect(RECT* out) = 0;
    virtual POINT* GetPos(POINT* out) = 0;
    virtual void SetRect(const RECT* rc, BOOL redraw) = 0;
    virtual void SetBounds(int x, int y, int cx, int cy, BOOL redraw) = 0;
    virtual BOOL IsToolTipEnabled() = 0;
    virtual void EnableToolTip(BOOL enable) = 0;
    virtual void GetToolTip(std::wstring* out) = 0;
    virtual void SetToolTip(LPCWSTR text) = 0;
    virtual void GetText(std::wstring* out) = 0;
    virtual void SetText(LPCWSTR text, BOOL redraw) = 0;
    virtual COLORREF GetTextColor() = 0;
    virtual void SetTextColor(COLORREF color, BOOL redraw) = 0;
    virtual HCURSOR GetCursor() = 0;
    virtual void SetCursor(HCURSOR cursor) = 0;
    virtual ILayerControl* GetParent() = 0;
    virtual void SetParent(ILayerControl* parent) = 0;
    virtual BOOL PtInControl(int x, int y) = 0;
    virtual void Invalidate(const RECT* rc) = 0;
    virtual void MoveTo(int x, int y, BOOL redraw) = 0;
    virtual void Offset(int dx, int dy, BOOL redraw) = 0;
    virtual void Resize(int cx, int cy, BOOL redraw) = 0;
    virtual BOOL IsPassThrough() = 0;
    virtual void SetPassThrough(BOOL passThrough) = 0;
    virtual BOOL IsClickable() = 0;
    virtual void SetClickable(BOOL clickable) = 0;
    virtual RECT* ToWindow(RECT* out, const RECT* in) = 0;
    virtual POINT* ToWindow(POINT* out, const POINT* in) = 0;
    virtual RECT* FromWindow(RECT* out, const RECT* in) = 0;
    virtual POINT* FromWindow(POINT* out, const POINT* in) = 0;
    virtual void OnCreate(HWND hwnd) = 0;
    virtual void OnDestroy() = 0;
    virtual void OnRectChanged(RECT rc) = 0;
    virtual void OnTimer(UINT id) = 0;
    virtual void Paint(HDC dc) = 0;
    // The window uses only OnSetCursor's flag: left FALSE, the window falls back to DefWindowProc.
    // The window starts the button handlers' flag at TRUE and never reads it afterwards.
    virtual void OnSetCursor(HWND hwnd, UINT hitTest, UINT mouseMsg, BOOL* handled) = 0;
    virtual void OnMouseMove(UINT flags, int x, int y) = 0;
    virtual void OnMouseEnter(UINT flags, int x, int y) = 0;
    virtual void OnMouseLeave() = 0;
    virtual void OnLButtonDown(UINT flags, int x, int y, BOOL* handled) = 0;
    virtual void OnLButtonUp(UINT flags, int x, int y, BOOL* handled) = 0;
    virtual void OnLButtonDblClk(UINT flags, int x, int y, BOOL* handled) = 0;
    virtual void OnRButtonDown(UINT flags, int x, int y, BOOL* handled) = 0;
    virtual void OnRButtonUp(UINT flags, int x, int y, BOOL* handled) = 0;

protected:
    // Protected and non-virtual, so deleting through an ILayerControl pointer does not compile; a
    // control is freed only by Release, which deletes through the concrete class's virtual
    // destructor.
    ~ILayerControl() = default;
};

class CLayerControlBase : public ILayerControl {
public:
    // The type code is fixed here for the object's lifetime; no setter changes it later.
    explicit CLayerControlBase(int type) : type_(type) {}
    virtual ~CLayerControlBase() = default;
    CLayerControlBase(const CLayerControlBase&) = delete;
    CLayerControlBase& operator=(const CLayerControlBase&) = delete;

    BOOL Create(HWND hwnd, ILayerWindow* owner, UINT id, int x, int y, int cx, int cy, DWORD style = 0);
    // The window creates its root through this overload, passing id static_cast<UINT>(-1), itself
    // as owner and its client rectangle, during WM_CREATE and before OnInitLayer.
    BOOL Create(HWND hwnd, ILayerWindow* owner, UINT id, RECT rc, DWORD style = 0);

    // After this call the pointer dangles. A control that sits in a group is owned by that group,
    // so it must not also be released by hand while it remains a child.
    void Release() override { delete this; }
    UINT GetID() override { return id_; }
    void SetID(UINT id) override { id_ = id; }
    int GetPage() override { return page_; }
    void SetPage(int page, BOOL redraw) override;
    int GetTimerID() override { return timerId_; }
    int GetType() override { return type_; }
    BOOL IsVisible() override { return visible_; }
    void SetVisible(BOOL visible, BOOL redraw) override;
    BOOL IsEnabled() override { return enabled_; }
    void SetEnabled(BOOL enabled, BOOL redraw) override;
    RECT* GetWindowRect(RECT* out) override;
    RECT* GetRect(RECT* out) override { *out = rect_; return out; }
    POINT* GetPos(POINT* out) override { out->x = rect_.left; out->y = rect_.top; return out; }
    void SetRect(const RECT* rc, BOOL redraw) override;
    void SetBounds(int x, int y, int cx, int cy, BOOL redraw) override;
    BOOL IsToolTipEnabled() override { return tooltipEnabled_; }
    void EnableToolTip(BOOL enable) override { tooltipEnabled_ = enable; }
    void GetToolTip(std::wstring* out) override { *out = tooltip_; }
    void SetToolTip(LPCWSTR text) override { tooltip_ = text ? text : L""; }
    void GetText(std::wstring* out) override { *out = text_; }
    void SetText(LPCWSTR text, BOOL redraw) override;
    COLORREF GetTextColor() override { return textColor_; }
    void SetTextColor(COLORREF color, BOOL redraw) override;
    HCURSOR GetCursor() override { return cursor_; }
    void SetCursor(HCURSOR cursor) override { cursor_ = cursor; }
    ILayerControl* GetParent() override { return parent_; }
    void SetParent(ILayerControl* parent) override { parent_ = parent; }
    BOOL PtInControl(int x, int y) override;
    void Invalidate(const RECT* rc) override;
    void MoveTo(int x, int y, BOOL redraw) override;
    void Offset(int dx, int dy, BOOL redraw) override;
    void Resize(int cx, int cy, BOOL redraw) override;
    BOOL IsPassThrough() override { return passThrough_; }
    void SetPassThrough(BOOL passThrough) override { passThrough_ = passThrough; }
    BOOL IsClickable() override { return clickable_; }
    // This also sets pass-through to the opposite value. During WM_NCHITTEST the window answers
    // HTCAPTION over a pass-through control, so a clickable control is the one that stops a
    // background drag. A later SetPassThrough can undo this pairing.
    void SetClickable(BOOL clickable) override { clickable_ = clickable; passThrough_ = !clickable; }
    RECT* ToWindow(RECT* out, const RECT* in) override;
    POINT* ToWindow(POINT* out, const POINT* in) override;
    RECT* FromWindow(RECT* out, const RECT* in) override;
    POINT* FromWindow(POINT* out, const POINT* in) override;
    void OnCreate(HWND) override {}
    void OnDestroy() override {}
    void OnRectChanged(RECT) override {}
    void OnTimer(UINT) override {}
    void Paint(HDC) override {}
    void OnSetCursor(HWND, UINT, UINT, BOOL*) override {}
    void OnMouseMove(UINT, int, int) override {}
    void OnMouseEnter(UINT, int, int) override {}
    void OnMouseLeave() override {}
    void OnLButtonDown(UINT, int, int, BOOL*) override {}
    void OnLButtonUp(UINT, int, int, BOOL*) override {}
    // A double-click counts as a second press for any control that overrides only OnLButtonDown.
    // The root view replaces this forwarding with its own handler.
    void OnLButtonDblClk(UINT flags, int x, int y, BOOL* handled) override { OnLButtonDown(flags, x, y, handled); }
    void OnRButtonDown(UINT, int, int, BOOL*) override {}
    void OnRButtonUp(UINT, int, int, BOOL*) override {}

    void SetFont(GpFont* font) { font_ = font; }
    GpFont* GetFont() const { return font_; }
    void SetTextFormat(DWORD format) { textFormat_ = format; }
    DWORD GetTextFormat() const { return textFormat_; }
    void SetTextInset(const RECT& inset) { textInset_ = inset; }
    void SetShadowColor(COLORREF color, BOOL redraw);
    void SetStyle(DWORD style) { style_ = style; }
    DWORD GetStyle() const { return style_; }
    ILayerWindow* GetOwner() const { return owner_; }
    HWND GetHwnd() const { return hwnd_; }
    BOOL IsHover() const { return hover_; }
    BOOL IsPressed() const { return pressed_; }

    void SetTimer(UINT id, UINT ms);
    void KillTimer(UINT id);

protected:
    // The absolute top-left of the parent (0, 0 for the root's children and the root).
    POINT ParentOrigin();
    // Posts WM_COMMAND (id in the low word, this control in lParam) to the owner.
    void Notify();
    // The control's text at its text rectangle: shadow first when set, then the text.
    void PaintText(HDC dc, COLORREF color);

    int type_;
    UINT id_ = 0;
    int page_ = -1;
    std::wstring tooltip_;
    BOOL tooltipEnabled_ = FALSE;
    std::wstring text_;
    HWND hwnd_ = nullptr;  // not owned: the window holding the tree
    RECT rect_{};
    DWORD style_ = 0;
    BOOL visible_ = TRUE;
    BOOL hover_ = FALSE;
    BOOL pressed_ = FALSE;
    BOOL enabled_ = TRUE;
    GpFont* font_ = nullptr;  // not owned: the skin manager keeps it
    COLORREF textColor_ = 0;
    // CLR_INVALID stands for no shadow: PaintText draws only the text until SetShadowColor
    // supplies a colour.
    COLORREF shadowColor_ = CLR_INVALID;
    // By default the text is a single line, centred both ways inside the text rectangle.
    DWORD textFormat_ = kTextNoWrap | kTextHCenter | kTextVCenter;
    RECT textInset_{};
    ILayerControl* parent_ = nullptr;  // not owned
    ILayerWindow* owner_ = nullptr;    // not owned
    int timerId_ = -1;
    // A new control is pass-through and not clickable, so dragging the window by its background
    // also works over it until SetClickable(TRUE) is called.
    BOOL passThrough_ = TRUE;
    BOOL clickable_ = FALSE;
    HCURSOR cursor_ = nullptr;  // not owned
};

class CLayerControlGroup : public CLayerControlBase {
public:
    CLayerControlGroup() : CLayerControlBase(kLayerGroup) {}
    // Lets subclasses such as the root view keep the group behaviour under their own type code.
    explicit CLayerControlGroup(int type) : CLayerControlBase(type) {}

    void SetPage(int page, BOOL redraw) override;
    // The window reaches this at WM_DESTROY and again in its destructor, so the second call may
    // meet a tree that is already empty. FALSE asks for no repaint of a window that is going away.
    void OnDestroy() override { RemoveAll(FALSE); }
    void OnTimer(UINT id) override;
    void Paint(HDC dc) override;

    // A control added later is painted over the earlier ones. If its id is already used by another
    // child, it is still painted, but FindControl keeps returning the earlier child.
    void AddControl(ILayerControl* c);
    void RemoveControl(ILayerControl* c, BOOL destroy, BOOL redraw);
    void RemoveControlByID(UINT id, BOOL destroy, BOOL redraw);
    void RemoveAll(BOOL redraw);
    ILayerControl* FindControl(UINT id);
    // The topmost visible control of the current page under a window point; a group hit hands
    // the question to its own children and is never the answer itself.
    ILayerControl* ControlFromPoint(int x, int y);
    // A plain group keeps no hover or pressed control: these return null and the setters do
    // nothing. Callers must go through GetRootView to reach the only real store.
    virtual ILayerControl* GetHoverControl() { return nullptr; }
    virtual void SetHoverControl(ILayerControl*) {}
    virtual ILayerControl* GetPressedControl() { return nullptr; }
    virtual void SetPressedControl(ILayerControl*) {}
    void InvalidateAll() { Invalidate(nullptr); }
    void PaintBackground(HDC dc);
    CLayerControlGroup* GetRootView();

    // Conveniences by id; an unknown id does nothing.
    void EnableControl(UINT id, BOOL enable, BOOL redraw);
    void ShowControl(UINT id, BOOL show, BOOL redraw);
    void SetControlText(UINT id, LPCWSTR text, COLORREF color = CLR_INVALID, BOOL redraw = TRUE);
    void MoveControl(UINT id, int x, int y, BOOL redraw);
    void PlayAnimation(UINT id);
    void StopAnimation(UINT id);
    void SetBkColor(COLORREF color, BOOL redraw);
    // The image is not copied: it must outlive the group, or the next paint reads freed memory.
    void SetBkImage(CImage* image, BOOL redraw);
    const std::vector<ILayerControl*>& Children() const { return children_; }

protected:
    // The page rule: a child of another page than the group's is neither painted nor hit.
    bool OnPage(ILayerControl* child);
    void ForgetInRoot(ILayerControl* c);

    std::vector<ILayerControl*> children_;  // owned; insertion order is paint order
    std::map<UINT, ILayerControl*> byId_;   // first child with an id wins
    CImage* bkImage_ = nullptr;             // not owned: the skin manager keeps it
    COLORREF bkColor_ = CLR_INVALID;
};

class CLayerControlRootView : public CLayerControlGroup {
public:
    CLayerControlRootView() : CLayerControlGroup(kLayerRootView) {}

    // The root never reports a parent, so walks up the tree, such as ParentOrigin's, end here.
    // SetParent is ignored even if the root is placed inside a group.
    ILayerControl* GetParent() override { return nullptr; }
    void SetParent(ILayerControl*) override {}
    // These replace the group's no-ops and make the root the single holder of hover and pressed
    // state for the whole tree.
    ILayerControl* GetHoverControl() override { return hover_; }
    void SetHoverControl(ILayerControl* c) override { hover_ = c; }
    ILayerControl* GetPressedControl() override { return pressed_; }
    void SetPressedControl(ILayerControl* c) override { pressed_ = c; }

    // The window's client rectangle: stored, nothing repainted.
    void OnRectChanged(RECT rc) override { rect_ = rc; }
    void OnMouseMove(UINT flags, int x, int y) override;
    // WM_MOUSEHOVER from the window ends here. The derived window still receives it through
    // OnLayerMouseHover.
    void OnMouseEnter(UINT, int, int) override {}
    // The window calls this once per stay of the pointer: mouseOutside_ blocks repeats until the
    // next WM_MOUSEMOVE starts tracking again.
    void OnMouseLeave() override;
    // The window captures the mouse before calling this and releases the capture only after
    // OnLButtonUp. The matching button-up therefore arrives even when it happens outside the
    // window.
    void OnLButtonDown(UINT flags, int x, int y, BOOL* handled) override;
    void OnLButtonUp(UINT flags, int x, int y, BOOL* handled) override;
    // Overridden so that the base class's forwarding to OnLButtonDown does not apply to the root.
    void OnLButtonDblClk(UINT flags, int x, int y, BOOL* handled) override;
    // Right buttons stop at the root, so no child control sees them. The derived window still
    // receives them through OnLayerRButtonDown and OnLayerRButtonUp.
    void OnRButtonDown(UINT, int, int, BOOL*) override {}
    void OnRButtonUp(UINT, int, int, BOOL*) override {}
    void OnSetCursor(HWND hwnd, UINT hitTest, UINT mouseMsg, BOOL* handled) override;

private:
    void UpdateToolTip(ILayerControl* c);
    // These are raw pointers into the tree. A control that is removed or released must not remain
    // here, or the next mouse message reaches freed memory.
    ILayerControl* hover_ = nullptr;    // not owned
    ILayerControl* pressed_ = nullptr;  // not owned
};
