// Synchronous hand-over of work from any thread to the UI thread through one hidden window.
#pragma once
#include <windows.h>

struct ISimpleBind {
    virtual void Invoke() = 0;
protected:
    ~ISimpleBind() = default;
};

// Binds an object and a member function without arguments.
template <typename T>
class mf_bind_t : public ISimpleBind {
public:
    using Fn = void (T::*)();
    mf_bind_t(T* obj, Fn fn) : obj_(obj), fn_(fn) {}
    void Invoke() override { (obj_->*fn_)(); }

private:
    T* obj_;  // not owned
    Fn fn_;
};

// Binds an object and a member function taking one int, with the int.
template <typename T>
class mf_bind_t_1 : public ISimpleBind {
public:
    using Fn = void (T::*)(int);
    mf_bind_t_1(T* obj, Fn fn, int arg) : obj_(obj), fn_(fn), arg_(arg) {}
    void Invoke() override { (obj_->*fn_)(arg_); }

private:
    T* obj_;  // not owned
    Fn fn_;
    int arg_;
};

// Called on the UI thread; true when the hidden window exists or was created now.
bool CreateUIThreadWindow();
// Runs bind->Invoke() on the UI thread and returns when it has run. Does nothing when the
// hidden window has not been created. The bind stays owned by the caller.
void RunOnUIThread(ISimpleBind* bind);
// Destroys the hidden window (shutdown of the UI thread).
void DestroyUIThreadWindow();
