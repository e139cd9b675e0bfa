// The loudspeaker fits of the curve window, off the window's thread: a fit of a fine curve takes
// a tenth of a second or more, too long for the thread that handles the window's events. The
// front end submits what is to be fitted; one worker thread fits the newest submission and hands
// the result back on the owner's thread. A submission that arrives while another waits replaces
// it, and a result that a newer submission has overtaken is dropped, so that the table always
// ends on the newest curve.
//
// The owner's thread calls every member; only Fit runs on the worker. Destroying the fitter
// waits for a fit in progress (it reads only the job's own copies) and delivers nothing more.
#pragma once

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/curve.h"
#include "engine/speaker_fit.h"

class QThread;

// What one fit of the window covers: the live curve, the reference when it changed (else its fit
// as it stands), and the mechanical figures of a second run.
struct TSpeakerJob {
  curve::Curve Live, Reference;
  speaker::FitOptions LiveOptions, ReferenceOptions;
  bool FitReference = true;
  speaker::FitResult ReferenceFit;  // when not FitReference
  // A second run: the live curve carries the added mass (or is in the box) of Amount grams (or
  // litres), the reference is the free-air curve; Sd in cm^2. Amount or Sd 0: not usable.
  bool Second = false, Mass = true;
  double Amount = 0, Sd = 0;
  speaker::Air Air;
};

struct TSpeakerFits {
  speaker::FitResult Live, Reference;
  speaker::Mechanical Mechanical;
};

class TSpeakerFitter : public QObject {
 public:
  explicit TSpeakerFitter(std::function<void(const TSpeakerFits&)> OnFitted,
                          QObject* Parent = nullptr);
  ~TSpeakerFitter() override;
  TSpeakerFitter(const TSpeakerFitter&) = delete;
  TSpeakerFitter& operator=(const TSpeakerFitter&) = delete;

  // Queues the job, replacing one still waiting.
  void Submit(TSpeakerJob Job);
  // A job submitted whose result has not been delivered yet.
  bool Pending() const { return FSubmitted != FDelivered; }

  // The fits of a job, on any thread.
  static TSpeakerFits Fit(const TSpeakerJob& Job);

 private:
  void Work();
  void Deliver(std::uint64_t Id, const TSpeakerFits& Fits);

  std::function<void(const TSpeakerFits&)> FOnFitted;
  QThread* FThread = nullptr;
  std::mutex FLock;
  std::condition_variable FWake;
  std::optional<TSpeakerJob> FJob;               // waiting, under FLock
  std::uint64_t FJobId = 0;                      // of FJob, under FLock
  bool FStop = false;                            // under FLock
  std::uint64_t FSubmitted = 0, FDelivered = 0;  // the owner's thread's own
};
