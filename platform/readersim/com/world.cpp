/*
 * Turns simulated touches and reader changes into queued events for running operations and hands
 * these out one at a time on the thread that owns the operation's window. A control call or a
 * start changes the world under its mutex, queues events on the slot and posts a window message.
 * The window procedure then takes an event back under the mutex and delivers it after unlocking,
 * so a sink may call into the world again. Stopping, restarting or resetting raises the slot's
 * generation, which makes messages already posted harmless.
 */
#include "world.h"

#include <objbase.h>

#include <algorithm>

#include "matcher.h"

namespace readersim {
namespace {

constexpr UINT kMsgEvent = WM_APP + 0x51;
constexpr UINT kMsgEndDelivery = WM_APP + 0x52;
constexpr UINT_PTR kDelayTimer = 1;
constexpr wchar_t kWindowClass[] = L"ReaderSimOperationEvents";

// Looks the module up by an address inside it, which gives the DLL's own handle even when an
// executable hosts it. The reference count is left alone, so the handle needs no FreeLibrary.
HINSTANCE thisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&thisModule), &module);
  return module;
}

void registerWindowClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = thisModule();
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
  });
}

}  // namespace

OperationSlot::OperationSlot(OperationKind kind) : kind_(kind) {
  registerWindowClass();
  APTTYPE apartment = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
  // If COM cannot tell the apartment, the slot is treated like one in a single-threaded apartment:
  // its window belongs to the calling thread, which has to pump.
  if (FAILED(CoGetApartmentType(&apartment, &qualifier))) apartment = APTTYPE_CURRENT;
  if (apartment == APTTYPE_MTA)
    startDeliveryThread();
  else
    makeWindow();
  // Attached last, when the window handle is settled, because the world posts to it from whichever
  // thread causes an event.
  World::instance().attach(this, apartment);
}

void OperationSlot::makeWindow() {
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, thisModule(), nullptr);
  if (window_) {
    // The slot pointer goes in before the procedure is swapped; messages sent during creation have
    // gone to DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OperationSlot::windowProc));
  }
}

// The thread touches the slot only until its window is made; from then on it only pumps.
void OperationSlot::startDeliveryThread() {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ready) return;
  deliveryThread_ = std::thread([this, ready] {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    makeWindow();
    SetEvent(ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (SUCCEEDED(hr)) CoUninitialize();
  });
  // Without this wait the constructor could go on with window_ still unset, and events posted then
  // would get no message.
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
}

OperationSlot::~OperationSlot() {
  // Detaching comes first, so that the world can no longer queue or post to a slot that is going
  // away.
  World::instance().detach(this);
  if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  if (!deliveryThread_.joinable()) {
    if (window_) DestroyWindow(window_);
  } else if (deliveryThread_.get_id() == std::this_thread::get_id()) {  // released by its own event
    // On its own delivery thread a join would wait for itself, so the thread is detached and
    // leaves its loop through the quit message.
    DestroyWindow(window_);
    PostQuitMessage(0);
    deliveryThread_.detach();
  } else {
    // A window can be destroyed only by the thread that owns it, hence a request by message
    // instead of a direct call.
    PostMessageW(window_, kMsgEndDelivery, 0, 0);
    deliveryThread_.join();
  }
}

LRESULT CALLBACK OperationSlot::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Handled before the slot is looked up, since the destructor has already cleared the user data
  // when this message arrives.
  if (msg == kMsgEndDelivery) {
    DestroyWindow(hwnd);
    PostQuitMessage(0);
    return 0;
  }
  auto* op = reinterpret_cast<OperationSlot*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (op && msg == kMsgEvent) {
    op->onPosted(static_cast<uint32_t>(wp));
    return 0;
  }
  if (op && msg == WM_TIMER && wp == kDelayTimer) {
    op->onTimer();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Without a delay every posted message delivers one event (of its own run: a message posted
// before StopOperation finds a newer generation and delivers nothing). With a delay the posted
// message only arms a timer, which delivers one event per tick.
void OperationSlot::onPosted(uint32_t generation) {
  World& world = World::instance();
  long delay = world.delayMs();
  if (delay > 0) {
    if (!timerArmed_) {
      SetTimer(window_, kDelayTimer, static_cast<UINT>(delay), nullptr);
      timerArmed_ = true;
    }
    return;
  }
  PendingEvent event;
  bool more = false;
  if (!world.takeEvent(this, generation, event, more)) return;
  deliver(event);
  release();  // may destroy this
}

void OperationSlot::onTimer() {
  PendingEvent event;
  bool more = false;
  // Generation 0 fits here because a tick belongs to no particular run. With three events pending
  // and a delay of 100 ms, they go out at about 100, 200 and 300 ms, and the third tick stops the
  // timer.
  bool got = World::instance().takeEvent(this, 0, event, more);
  if (!more) {
    // Must precede the delivery, as the release after it may destroy the slot. An event queued
    // just before this point is not lost: its own message arms the timer again.
    KillTimer(window_, kDelayTimer);
    timerArmed_ = false;
  }
  if (!got) return;
  deliver(event);
  release();  // may destroy this
}

World& World::instance() {
  static World* const world = new World;  // lives as long as the process
  return *world;
}

long World::readers() {
  return locked([&] { return readers_; });
}

void World::setReaders(long count) {
  std::lock_guard lock(mutex_);
  // Negative counts become 0. Unlike plug() and unplug(), this raises no connection events, but
  // touches that were waiting for a reader are consumed.
  readers_ = std::max(0L, count);
  consumeLocked();
}

void World::present(std::u16string personKey, long fingerNr, long quality, long seed) {
  std::lock_guard lock(mutex_);
  touches_.push_back({std::move(personKey), fingerNr, quality, seed});
  consumeLocked();
}

void World::injectError(long errcode) {
  std::lock_guard lock(mutex_);
  for (OperationSlot* op : operations_)
    if (op->started_) postLocked(op, {kEventError, errcode, nullptr, nullptr});
}

void World::unplug() {
  std::lock_guard lock(mutex_);
  // With no reader left there is nothing to report. Otherwise running operations hear of the loss
  // even if other readers remain, and they stay started.
  if (readers_ == 0) return;
  --readers_;
  for (OperationSlot* op : operations_)
    if (op->started_) postLocked(op, {kEventDevDisconnected, 0, nullptr, nullptr});
}

void World::plug() {
  std::lock_guard lock(mutex_);
  ++readers_;
  for (OperationSlot* op : operations_)
    if (op->started_) postLocked(op, {kEventDevConnected, 0, nullptr, nullptr});
  // Runs after the connection events are queued, so that they precede the events of touches that
  // were waiting.
  consumeLocked();
}

long World::samplesNeeded() {
  return locked([&] { return samplesNeeded_; });
}

void World::setSamplesNeeded(long count) {
  std::lock_guard lock(mutex_);
  // Read again at each accepted enrollment touch, so a change also affects a running enrollment:
  // lowered from 4 to 2 with three accepted, the next accepted touch completes it.
  samplesNeeded_ = std::clamp(count, 1L, 16L);
}

long World::delayMs() {
  return locked([&] { return delayMs_; });
}

void World::setDelayMs(long ms) {
  std::lock_guard lock(mutex_);
  delayMs_ = std::clamp(ms, 0L, 60000L);
}

// Operation objects survive a reset, merely stopped, and keep the variant they were made with. The
// start serial is not rewound, so later starts still rank above earlier ones.
void World::reset() {
  std::lock_guard lock(mutex_);
  readers_ = 1;
  samplesNeeded_ = 4;
  delayMs_ = 0;
  variant_ = 0;
  startCount_ = stopCount_ = 0;
  settings_.clear();
  touches_.clear();
  impressionsTaken_.clear();
  for (OperationSlot* op : operations_) {
    op->started_ = false;
    dropProgressLocked(op);
  }
}

long World::queuedTouches() {
  std::lock_guard lock(mutex_);
  return static_cast<long>(touches_.size());
}

long World::startedOperations() {
  std::lock_guard lock(mutex_);
  return static_cast<long>(
      std::count_if(operations_.begin(), operations_.end(), [](const OperationSlot* op) { return op->started_; }));
}

long World::startCount() {
  return locked([&] { return startCount_; });
}

long World::stopCount() {
  return locked([&] { return stopCount_; });
}

std::wstring World::settings(OperationKind kind) {
  return locked([&] {
    std::wstring joined;
    for (const std::wstring& setting : settings_[kind]) {
      if (!joined.empty()) joined += L';';
      joined += setting;
    }
    return joined;
  });
}

void World::noteSetting(OperationKind kind, const std::wstring& setting) {
  locked([&] {
    std::deque<std::wstring>& kept = settings_[kind];
    if (kept.size() == kSettingsKept) kept.pop_front();
    kept.push_back(setting);
  });
}

// An event leaves this count when it is taken, so 0 may be read while a sink is still handling the
// last one.
long World::pendingEvents() {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const OperationSlot* op : operations_) n += op->pending_.size();
  return static_cast<long>(n);
}

long World::variant() {
  return locked([&] { return variant_; });
}

void World::setVariant(long kind) {
  std::lock_guard lock(mutex_);
  variant_ = kind;
}

long World::operationApartment() {
  return locked([&] { return operationApartment_; });
}

void World::attach(OperationSlot* op, long apartment) {
  std::lock_guard lock(mutex_);
  operations_.push_back(op);
  operationApartment_ = apartment;
}

void World::detach(OperationSlot* op) {
  std::lock_guard lock(mutex_);
  op->pending_.clear();
  operations_.erase(std::remove(operations_.begin(), operations_.end(), op), operations_.end());
}

// Starting a running operation discards its progress and makes it the most recent. Waiting touches
// are consumed before this returns, so a verification may already be finished, with its events
// still to be delivered.
void World::start(OperationSlot* op) {
  std::lock_guard lock(mutex_);
  ++startCount_;
  dropProgressLocked(op);
  op->started_ = true;
  op->startOrder_ = ++startSerial_;
  consumeLocked();
}

void World::stop(OperationSlot* op) {
  std::lock_guard lock(mutex_);
  ++stopCount_;
  op->started_ = false;
  dropProgressLocked(op);
}

bool World::takeEvent(OperationSlot* op, uint32_t generation, PendingEvent& out, bool& more) {
  std::lock_guard lock(mutex_);
  more = false;
  // A first start moves the generation from 1 to 2 and its messages carry 2; after a stop it is 3,
  // and those messages fail here.
  if (generation != 0 && generation != op->generation_) return false;
  // retain() is tested last, so a reference is taken only when an event is handed out; the caller
  // owes a release() only on true.
  if (op->pending_.empty() || !op->retain()) return false;
  out = std::move(op->pending_.front());
  op->pending_.pop_front();
  more = !op->pending_.empty();
  return true;
}

void World::dropProgressLocked(OperationSlot* op) {
  op->accepted_.clear();
  op->pending_.clear();
  ++op->generation_;
  // On wraparound 0 is skipped, because takeEvent() reads it as "whatever the generation".
  if (op->generation_ == 0) op->generation_ = 1;
}

void World::postLocked(OperationSlot* op, PendingEvent event) {
  op->pending_.push_back(std::move(event));
  // Posting does not wait for the receiver, so it can be done under the mutex. Without a window
  // the event just stays queued.
  if (op->window_) PostMessageW(op->window_, kMsgEvent, op->generation_, 0);
}

// Touches go, in the order presented, to the most recently started operation that still runs,
// and only while a reader is attached.
void World::consumeLocked() {
  // The target is chosen anew for every touch, because a touch may finish its operation. If an
  // image operation started after an enrollment, one good touch ends it and the next goes to the
  // enrollment.
  while (readers_ > 0 && !touches_.empty()) {
    OperationSlot* target = nullptr;
    for (OperationSlot* op : operations_)
      if (op->started_ && (!target || op->startOrder_ > target->startOrder_)) target = op;
    if (!target) return;
    Touch touch = std::move(touches_.front());
    touches_.pop_front();
    consumeTouch(target, touch);
  }
}

void World::consumeTouch(OperationSlot* op, const Touch& touch) {
  uint64_t finger = fingerSeed(std::u16string_view(touch.personKey), static_cast<int>(touch.fingerNr));
  // A given seed repeats the same impression; going through 32 bits turns -1 into 4294967295. Seed
  // 0 takes the finger's next number, beginning at 1, and rejected touches use up numbers too.
  uint64_t impressionSeed = touch.seed != 0 ? static_cast<uint64_t>(static_cast<uint32_t>(touch.seed))
                                            : ++impressionsTaken_[finger];
  std::shared_ptr<const MasterPattern> master = sharedMaster(finger);
  auto impression = std::make_shared<Impression>();
  makeImpression(*master, impressionSeed, static_cast<int>(touch.quality), *impression);
  std::shared_ptr<const Impression> sample = impression;
  const bool accepted = touch.quality == 0;

  if (op->kind() == OperationKind::Image) {
    // The image operation reports accepted touches only; a rejected one leaves no trace.
    if (accepted) {
      postLocked(op, {kEventDone, 0, sample, nullptr});
      op->started_ = false;
    }
    return;
  }
  // Quality is queued before the sample, and completion after both. An enrollment of four good
  // touches thus yields nine events: four pairs and a final Done or Error.
  postLocked(op, {kEventSampleQuality, touch.quality, nullptr, nullptr});
  postLocked(op, {kEventSampleReady, 0, sample, nullptr});
  if (!accepted) return;
  if (op->kind() == OperationKind::Verification) {
    postLocked(op, {kEventDone, 0, sample, nullptr});
    op->started_ = false;
    return;
  }
  op->accepted_.push_back(sample);
  if (static_cast<long>(op->accepted_.size()) < samplesNeeded_) return;
  std::vector<MinutiaSet> sets;
  sets.reserve(op->accepted_.size());
  for (const auto& s : op->accepted_) sets.push_back(s->minutiae);
  auto tmpl = std::make_shared<MinutiaSet>();
  if (buildTemplate(sets.data(), static_cast<int>(sets.size()), *tmpl))
    postLocked(op, {kEventDone, 0, nullptr, tmpl});
  else
    postLocked(op, {kEventError, kErrorEnrollmentFailed, nullptr, nullptr});
  // Only the samples are dropped, not the pending events, which still have to reach the sinks. A
  // failed template ends the run as well, so the client has to start again.
  op->accepted_.clear();
  op->started_ = false;
}

}  // namespace readersim
