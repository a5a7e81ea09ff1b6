/*
 * Implements the windowless control tree. CLayerControlBase keeps each control's rect in its
 * parent's coordinates. It converts to and from window client coordinates by adding the parent's
 * window origin, found recursively through GetWindowRect. CLayerControlGroup holds its children,
 * indexes them by id, filters them by page and visibility, and paints them with the viewport
 * shifted to its own corner. CLayerControlRootView takes the window's mouse messages, tracks the
 * hovered and pressed controls and forwards each event in the target's coordinates, while repaints
 * and timers go through the ILayerWindow owner set by Create.
 */
#include "ui/toolkit/layer_control.h"
#include <algorithm>

// ---- CLayerControlBase ----

BOOL CLayerControlBase::Create(HWND hwnd, ILayerWindow* owner, UINT id, int x, int y, int cx, int cy, DWORD style) {
    return Create(hwnd, owner, id, RECT{x, y, x + cx, y + cy}, style);
}

BOOL CLayerControlBase::Create(HWND hwnd, ILayerWindow* owner, UINT id, RECT rc, DWORD style) {
    hwnd_ = hwnd;
    owner_ = owner;
    SetID(id);
    style_ = style;
    rect_ = rc;
    // OnCreate runs after the id, style and rect are stored, so overrides can read them.
    OnCreate(hwnd);
    return TRUE;
}

void CLayerControlBase::SetPage(int page, BOOL redraw) {
    if (page_ == page) return;
    page_ = page;
    if (redraw) Invalidate(nullptr);
}

void CLayerControlBase::SetVisible(BOOL visible, BOOL redraw) {
    // Compares truth values, so passing 2 while TRUE is stored changes nothing and queues no
    // repaint.
    if (!visible_ == !visible) return;
    visible_ = visible;
    if (redraw) Invalidate(nullptr);
}

void CLayerControlBase::SetEnabled(BOOL enabled, BOOL redraw) {
    if (!enabled_ == !enabled) return;
    enabled_ = enabled;
    if (redraw) Invalidate(nullptr);
}

POINT CLayerControlBase::ParentOrigin() {
    POINT origin{0, 0};
    // A control without a parent is already in window coordinates; otherwise the parent's own
    // window rect supplies the origin, so every ancestor's offset adds up.
    if (ILayerControl* parent = GetParent()) {
        RECT r;
        parent->GetWindowRect(&r);
        origin.x = r.left;
        origin.y = r.top;
    }
    return origin;
}

RECT* CLayerControlBase::GetWindowRect(RECT* out) {
    return ToWindow(out, &rect_);
}

RECT* CLayerControlBase::ToWindow(RECT* out, const RECT* in) {
    POINT o = ParentOrigin();
    // Working on a copy lets callers pass the same rect as in and out.
    RECT r = *in;
    ::OffsetRect(&r, o.x, o.y);
    *out = r;
    return out;
}

POINT* CLayerControlBase::ToWindow(POINT* out, const POINT* in) {
    POINT o = ParentOrigin();
    *out = POINT{in->x + o.x, in->y + o.y};
    return out;
}

RECT* CLayerControlBase::FromWindow(RECT* out, const RECT* in) {
    POINT o = ParentOrigin();
    RECT r = *in;
    ::OffsetRect(&r, -o.x, -o.y);
    *out = r;
    return out;
}

POINT* CLayerControlBase::FromWindow(POINT* out, const POINT* in) {
    POINT o = ParentOrigin();
    *out = POINT{in->x - o.x, in->y - o.y};
    return out;
}

void CLayerControlBase::SetRect(const RECT* rc, BOOL redraw) {
    // Equal rects return early, without OnRectChanged or a repaint.
    if (::EqualRect(rc, &rect_)) return;
    RECT oldWindow, newWindow, both;
    ToWindow(&oldWindow, &rect_);
    ToWindow(&newWindow, rc);
    ::UnionRect(&both, &oldWindow, &newWindow);
    rect_ = *rc;
    OnRectChanged(rect_);
    if (redraw && owner_) owner_->InvalidateRect(new RECT(both), FALSE);
}

void CLayerControlBase::SetBounds(int x, int y, int cx, int cy, BOOL redraw) {
    RECT r{x, y, x + cx, y + cy};
    SetRect(&r, redraw);
}

void CLayerControlBase::MoveTo(int x, int y, BOOL redraw) {
    SetBounds(x, y, rect_.right - rect_.left, rect_.bottom - rect_.top, redraw);
}

void CLayerControlBase::Offset(int dx, int dy, BOOL redraw) {
    RECT r = rect_;
    ::OffsetRect(&r, dx, dy);
    SetRect(&r, redraw);
}

void CLayerControlBase::Resize(int cx, int cy, BOOL redraw) {
    RECT r = rect_;
    // -1 keeps that dimension, so Resize(-1, 40) changes only the height.
    if (cx != -1) r.right = r.left + cx;
    if (cy != -1) r.bottom = r.top + cy;
    SetRect(&r, redraw);
}

void CLayerControlBase::SetText(LPCWSTR text, BOOL redraw) {
    // A null text is ignored rather than clearing the text; an unchanged text queues no repaint.
    if (!text || text_ == text) return;
    text_ = text;
    if (redraw) Invalidate(nullptr);
}

void CLayerControlBase::SetTextColor(COLORREF color, BOOL redraw) {
    if (textColor_ == color) return;
    textColor_ = color;
    if (redraw) Invalidate(nullptr);
}

void CLayerControlBase::SetShadowColor(COLORREF color, BOOL redraw) {
    if (shadowColor_ == color) return;
    shadowColor_ = color;
    if (redraw) Invalidate(nullptr);
}

BOOL CLayerControlBase::PtInControl(int x, int y) {
    RECT r;
    GetWindowRect(&r);
    return ::PtInRect(&r, POINT{x, y});
}

void CLayerControlBase::Invalidate(const RECT* rc) {
    if (!owner_) return;
    // A new rect is allocated per call because the owner takes ownership of it; with no rect
    // given, the whole control is invalidated.
    RECT* r = new RECT;
    ToWindow(r, rc ? rc : &rect_);
    owner_->InvalidateRect(r, FALSE);
}

void CLayerControlBase::SetTimer(UINT id, UINT ms) {
    // timerId_ is what the group's OnTimer matches, so only the control that asked for this id
    // gets the tick.
    timerId_ = static_cast<int>(id);
    if (owner_) owner_->SetTimer(id, ms);
}

void CLayerControlBase::KillTimer(UINT id) {
    // Under the owner's rules, this stops the id for every control sharing it.
    if (owner_) owner_->KillTimer(id);
    timerId_ = -1;
}

void CLayerControlBase::Notify() {
    // Posted rather than sent, so the handler runs after the current input message; the low word
    // of wParam is the id and lParam is the control.
    if (owner_)
        owner_->PostMessage(WM_COMMAND, MAKEWPARAM(id_, 0), reinterpret_cast<LPARAM>(static_cast<ILayerControl*>(this)));
}

void CLayerControlBase::PaintText(HDC dc, COLORREF color) {
    if (text_.empty() || !font_) return;
    // Text is laid out inside rect_ shrunk by textInset_, in the coordinates the group's viewport
    // offset maps.
    RECT r{rect_.left + textInset_.left, rect_.top + textInset_.top, rect_.right - textInset_.right,
           rect_.bottom - textInset_.bottom};
    // The shadow is drawn first, one pixel lower, so the text lands over it.
    if (shadowColor_ != CLR_INVALID) {
        RECT s = r;
        ::OffsetRect(&s, 0, 1);
        DrawTextAlpha(dc, text_.c_str(), &s, font_, shadowColor_, textFormat_, 0xFE);
    }
    DrawTextAlpha(dc, text_.c_str(), &r, font_, color, textFormat_, 0xFE);
}

// ---- CLayerControlGroup ----

void CLayerControlGroup::SetPage(int page, BOOL redraw) {
    // No early return here, so each call with redraw set repaints the whole group even when the
    // page is unchanged.
    page_ = page;
    if (redraw) InvalidateAll();
}

bool CLayerControlGroup::OnPage(ILayerControl* child) {
    // Page -1 on either the group or the child means every page.
    return page_ == -1 || child->GetPage() == -1 || child->GetPage() == page_;
}

void CLayerControlGroup::AddControl(ILayerControl* c) {
    if (!c) return;
    c->SetParent(this);
    children_.push_back(c);
    byId_.emplace(c->GetID(), c);  // keeps an earlier child with the same id
}

void CLayerControlGroup::ForgetInRoot(ILayerControl* c) {
    CLayerControlGroup* root = GetRootView();
    if (!root) return;
    // The root's hover and pressed pointers must not keep the child, or later mouse events would
    // still reach it.
    if (root->GetHoverControl() == c) root->SetHoverControl(nullptr);
    if (root->GetPressedControl() == c) root->SetPressedControl(nullptr);
}

void CLayerControlGroup::RemoveControl(ILayerControl* c, BOOL destroy, BOOL redraw) {
    if (!c) return;
    ForgetInRoot(c);
    auto it = std::find(children_.begin(), children_.end(), c);
    if (it == children_.end()) return;  // not ours: neither forgotten nor deleted here
    children_.erase(it);
    auto byId = byId_.find(c->GetID());
    // The index is replaced only when it pointed at this child, and then by the next child in list
    // order with the same id, if there is one.
    if (byId != byId_.end() && byId->second == c) {
        byId_.erase(byId);
        for (ILayerControl* other : children_)
            if (other->GetID() == c->GetID()) {
                byId_.emplace(other->GetID(), other);
                break;
            }
    }
    if (destroy) {
        // OnDestroy runs before Release, which ends the group's hold on the child.
        c->OnDestroy();
        c->Release();
    }
    if (redraw) InvalidateAll();
}

void CLayerControlGroup::RemoveControlByID(UINT id, BOOL destroy, BOOL redraw) {
    if (ILayerControl* c = FindControl(id)) RemoveControl(c, destroy, redraw);
}

void CLayerControlGroup::RemoveAll(BOOL redraw) {
    if (CLayerControlGroup* root = GetRootView()) {
        root->SetHoverControl(nullptr);
        root->SetPressedControl(nullptr);
    }
    std::vector<ILayerControl*> children;
    // The list is swapped out first, so the children no longer appear in the group while they are
    // destroyed.
    children.swap(children_);
    byId_.clear();
    for (ILayerControl* c : children) {
        c->OnDestroy();
        c->Release();
    }
    if (redraw) InvalidateAll();
}

ILayerControl* CLayerControlGroup::FindControl(UINT id) {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

ILayerControl* CLayerControlGroup::ControlFromPoint(int x, int y) {
    // Goes back to front: the last child painted lies on top and wins the hit.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        ILayerControl* c = *it;
        if (!OnPage(c) || !c->IsVisible() || !c->PtInControl(x, y)) continue;
        // A hit group answers for itself: if none of its children contain the point, the result is
        // null, and controls beneath the group are not tried.
        if (c->GetType() == kLayerGroup) return static_cast<CLayerControlGroup*>(c)->ControlFromPoint(x, y);
        return c;
    }
    return nullptr;
}

void CLayerControlGroup::OnTimer(UINT id) {
    // Copied: a timer handler may change the tree.
    std::vector<ILayerControl*> children = children_;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        ILayerControl* c = *it;
        if (!OnPage(c) || !c->IsVisible()) continue;
        // Groups always get the tick so they can pass it down; other controls get it only for
        // their own id.
        if (c->GetType() == kLayerGroup || c->GetTimerID() == static_cast<int>(id)) c->OnTimer(id);
    }
}

void CLayerControlGroup::PaintBackground(HDC dc) {
    if (bkColor_ != CLR_INVALID) FillRectAlpha(dc, &rect_, bkColor_, 0xFE);
    if (bkImage_)
        bkImage_->DrawFrame(dc, rect_.left, rect_.top, rect_.right - rect_.left, rect_.bottom - rect_.top, 0);
}

void CLayerControlGroup::Paint(HDC dc) {
    if (!visible_) return;
    PaintBackground(dc);
    // The background still paints for an empty group; only the pass over the children is skipped.
    if (children_.empty()) return;
    POINT old{};
    ::OffsetViewportOrgEx(dc, rect_.left, rect_.top, &old);
    const bool debug = owner_ && owner_->IsDebugFrame();
    for (ILayerControl* c : children_) {
        if (!OnPage(c) || !c->IsVisible()) continue;
        RECT r;
        c->GetRect(&r);
        // Children outside the clip region are skipped; SaveDC and RestoreDC undo whatever a
        // child's Paint changes in the DC.
        if (::RectVisible(dc, &r)) {
            int saved = ::SaveDC(dc);
            c->Paint(dc);
            ::RestoreDC(dc, saved);
        }
        // The debug frame is drawn for every visible child on the page, whether it painted or not.
        if (debug) ::DrawFocusRect(dc, &r);
    }
    ::SetViewportOrgEx(dc, old.x, old.y, nullptr);
}

CLayerControlGroup* CLayerControlGroup::GetRootView() {
    ILayerControl* c = this;
    while (c && c->GetType() != kLayerRootView) c = c->GetParent();
    return static_cast<CLayerControlGroup*>(c);
}

void CLayerControlGroup::EnableControl(UINT id, BOOL enable, BOOL redraw) {
    if (ILayerControl* c = FindControl(id)) c->SetEnabled(enable, redraw);
}

void CLayerControlGroup::ShowControl(UINT id, BOOL show, BOOL redraw) {
    if (ILayerControl* c = FindControl(id)) c->SetVisible(show, redraw);
}

void CLayerControlGroup::SetControlText(UINT id, LPCWSTR text, COLORREF color, BOOL redraw) {
    ILayerControl* c = FindControl(id);
    if (!c) return;
    // CLR_INVALID leaves the colour as it is; the colour is set before the text, and each call
    // queues its own repaint.
    if (color != CLR_INVALID) c->SetTextColor(color, redraw);
    c->SetText(text, redraw);
}

void CLayerControlGroup::MoveControl(UINT id, int x, int y, BOOL redraw) {
    if (ILayerControl* c = FindControl(id)) c->MoveTo(x, y, redraw);
}

void CLayerControlGroup::SetBkColor(COLORREF color, BOOL redraw) {
    bkColor_ = color;
    if (redraw) InvalidateAll();
}

void CLayerControlGroup::SetBkImage(CImage* image, BOOL redraw) {
    bkImage_ = image;
    if (redraw) InvalidateAll();
}

// ---- CLayerControlRootView ----

void CLayerControlRootView::UpdateToolTip(ILayerControl* c) {
    if (!owner_) return;
    // Empty tooltip text hides the window's tooltip rather than showing an empty one.
    if (c->IsToolTipEnabled()) {
        std::wstring text;
        c->GetToolTip(&text);
        owner_->ShowToolTip(!text.empty(), text);
    } else {
        owner_->ShowToolTip(FALSE, std::wstring());
    }
}

void CLayerControlRootView::OnMouseMove(UINT flags, int x, int y) {
    ILayerControl* hit = ControlFromPoint(x, y);
    POINT pt{x, y};
    // When the hover changes, the old control gets leave and the tooltip is hidden before the new
    // control gets enter in its own coordinates.
    if (hit != hover_) {
        if (hover_) {
            hover_->OnMouseLeave();
            if (owner_) owner_->ShowToolTip(FALSE, std::wstring());
        }
        hover_ = hit;
        if (hit) {
            hit->FromWindow(&pt, &pt);
            hit->OnMouseEnter(flags, pt.x, pt.y);
            UpdateToolTip(hit);
        }
    } else if (hit) {
        hit->FromWindow(&pt, &pt);
        hit->OnMouseMove(flags, pt.x, pt.y);
        UpdateToolTip(hit);
    }
}

void CLayerControlRootView::OnMouseLeave() {
    ILayerControl* hover = hover_;
    ILayerControl* pressed = pressed_;
    // Both pointers are cleared before the callbacks, so the handlers see no stale state; a
    // control that is both hovered and pressed hears leave once.
    hover_ = pressed_ = nullptr;
    if (hover) hover->OnMouseLeave();
    if (pressed && pressed != hover) pressed->OnMouseLeave();
    if (owner_) owner_->ShowToolTip(FALSE, std::wstring());
}

void CLayerControlRootView::OnLButtonDown(UINT flags, int x, int y, BOOL* handled) {
    ILayerControl* target = ControlFromPoint(x, y);
    if (target && target->IsEnabled()) {
        POINT pt{x, y};
        target->FromWindow(&pt, &pt);
        target->OnLButtonDown(flags, pt.x, pt.y, handled);
        // A disabled or missed target leaves any earlier pressed_ as it is.
        pressed_ = target;
    }
    // handled becomes FALSE when nothing is pressed or the pressed control passes clicks through,
    // which leaves the message to the window.
    if (!pressed_ || pressed_->IsPassThrough()) *handled = FALSE;
}

void CLayerControlRootView::OnLButtonUp(UINT flags, int x, int y, BOOL* handled) {
    ILayerControl* pressed = pressed_;
    // The button-up goes to the control that took the button-down, wherever the pointer now is,
    // and the press ends.
    if (!pressed) return;
    pressed_ = nullptr;
    POINT pt{x, y};
    pressed->FromWindow(&pt, &pt);
    pressed->OnLButtonUp(flags, pt.x, pt.y, handled);
}

void CLayerControlRootView::OnLButtonDblClk(UINT flags, int x, int y, BOOL* handled) {
    ILayerControl* target = ControlFromPoint(x, y);
    if (target && target->IsEnabled()) {
        POINT pt{x, y};
        target->FromWindow(&pt, &pt);
        target->OnLButtonDblClk(flags, pt.x, pt.y, handled);
        // A double click also counts as a press, so the following button-up goes to the same
        // control.
        pressed_ = target;
    }
    if (!pressed_ || pressed_->IsPassThrough()) *handled = FALSE;
}

void CLayerControlRootView::OnSetCursor(HWND, UINT, UINT, BOOL* handled) {
    *handled = FALSE;
    if (hover_ && hover_->GetCursor()) {
        ::SetCursor(hover_->GetCursor());
        *handled = TRUE;
    }
}
