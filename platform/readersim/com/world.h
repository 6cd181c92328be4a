// The simulated world: attached readers, touches waiting on the sensor, and the operations that
// consume them. Process-wide, one mutex. Events are queued per operation and posted to a
// message-only window on the thread that created the operation; they are delivered there when
// that thread pumps its messages.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "finger.h"

namespace readersim {

enum class OperationKind { Enrollment, Verification, Image };

// Event DISPIDs of the operations' source interfaces.
enum EventId : DISPID {
  kEventDone = 1,
  kEventDevDisconnected = 2,
  kEventDevConnected = 3,
  kEventError = 4,
  kEventSampleReady = 5,
  kEventSampleQuality = 6,
};

// Error code of an enrollment whose accepted touches do not fit together (no template).
inline constexpr long kErrorEnrollmentFailed = 1;

struct PendingEvent {
  DISPID id = 0;
  long value = 0;                            // errcode of Error, Quality of SampleQuality
  std::shared_ptr<const Impression> sample;  // SampleReady; Done of image and verification
  std::shared_ptr<const MinutiaSet> tmpl;    // Done of enrollment
};

// An operation as the world knows it. The COM operation object derives from it and delivers
// the events to its sinks. The window and owner thread are fixed at creation; everything else
// is the world's, under its mutex.
class OperationSlot {
 public:
  explicit OperationSlot(OperationKind kind);
  virtual ~OperationSlot();
  OperationSlot(const OperationSlot&) = delete;
  OperationSlot& operator=(const OperationSlot&) = delete;

  OperationKind kind() const { return kind_; }

 protected:
  // Called on the owner thread, outside the world's mutex, with a reference that retain() took.
  virtual void deliver(const PendingEvent& event) = 0;
  // A reference to the COM object for one delivery, unless its last one is gone already (a
  // free-threaded operation may be released on another thread meanwhile); under the world's mutex.
  virtual bool retain() = 0;
  virtual void release() = 0;

 private:
  friend class World;
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void makeWindow();
  void startDeliveryThread();
  void onPosted(uint32_t generation);
  void onTimer();

  const OperationKind kind_;
  HWND window_ = nullptr;
  bool timerArmed_ = false;  // owner thread only
  // Made in the multithreaded apartment, the operation raises its events from a thread of its own
  // (which owns the window), as a free-threaded component does; COM marshals them to the sinks.
  std::thread deliveryThread_;
  // Guarded by the world's mutex.
  bool started_ = false;
  uint64_t startOrder_ = 0;
  uint32_t generation_ = 1;
  std::vector<std::shared_ptr<const Impression>> accepted_;
  std::deque<PendingEvent> pending_;
};

class World {
 public:
  static World& instance();

  // The control surface (ReaderSim.Control).
  long readers();
  void setReaders(long count);
  void present(std::u16string personKey, long fingerNr, long quality, long seed);
  void injectError(long errcode);
  void unplug();
  void plug();
  long samplesNeeded();
  void setSamplesNeeded(long count);
  long delayMs();
  void setDelayMs(long ms);
  void reset();
  long queuedTouches();
  long startedOperations();
  long startCount();
  long stopCount();
  long pendingEvents();
  // The settings made on the operations of one kind since the last reset, in order and separated
  // by ';': "ConfigureOperation(1,0);VerificationSetting=2". Only the last kSettingsKept are
  // kept, so that a process making operations without end does not grow with them.
  std::wstring settings(OperationKind kind);
  void noteSetting(OperationKind kind, const std::wstring& setting);
  // The test-only variant (SdkVariantKind) that operation objects made from now on take.
  long variant();
  void setVariant(long kind);
  // The apartment type of the thread that made the last operation object (-1 before any).
  long operationApartment();

  // The operations.
  void attach(OperationSlot* op, long apartment);
  void detach(OperationSlot* op);
  void start(OperationSlot* op);
  void stop(OperationSlot* op);
  // The operation's next event, with a reference to the operation (release() it after the
  // delivery); generation 0 takes it whatever its generation.
  bool takeEvent(OperationSlot* op, uint32_t generation, PendingEvent& out, bool& more);

 private:
  struct Touch {
    std::u16string personKey;
    long fingerNr = 0, quality = 0, seed = 0;
  };
  World() = default;
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(mutex_);
    return f();
  }
  void consumeLocked();
  void consumeTouch(OperationSlot* op, const Touch& touch);
  void postLocked(OperationSlot* op, PendingEvent event);
  void dropProgressLocked(OperationSlot* op);

  std::mutex mutex_;
  long readers_ = 1;
  long samplesNeeded_ = 4;
  long delayMs_ = 0;
  long startCount_ = 0, stopCount_ = 0;
  uint64_t startSerial_ = 0;
  std::deque<Touch> touches_;
  std::map<uint64_t, uint64_t> impressionsTaken_;  // finger seed -> impressions so far
  std::vector<OperationSlot*> operations_;
  static constexpr size_t kSettingsKept = 16;
  std::map<OperationKind, std::deque<std::wstring>> settings_;
  long variant_ = 0;
  long operationApartment_ = -1;
};

}  // namespace readersim
