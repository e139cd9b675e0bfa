/*
 * Loudspeaker fits run on one worker thread while the owner's thread goes on. Submit puts a job
 * and its number into a single slot and wakes Work, which takes the job out, fits it without
 * holding the lock and queues Deliver back to the owner's thread. Deliver passes a result on only
 * if its number is still the newest. The destructor must stop the worker and wait for it before
 * the members it uses go away.
 */
#include "core/uSpeakerFitter.h"

#include <QMetaObject>
#include <QThread>

#include <utility>

TSpeakerFitter::TSpeakerFitter(std::function<void(const TSpeakerFits&)> OnFitted, QObject* Parent)
    : QObject(Parent), FOnFitted(std::move(OnFitted)) {
  FThread = QThread::create([this] { Work(); });
  FThread->start();
}

TSpeakerFitter::~TSpeakerFitter() {
  {
    std::lock_guard<std::mutex> Hold(FLock);
    FStop = true;
    FJob.reset();
  }
  FWake.notify_all();
  FThread->wait();
  delete FThread;
}

void TSpeakerFitter::Submit(TSpeakerJob Job) {
  {
    std::lock_guard<std::mutex> Hold(FLock);
    FJob = std::move(Job);
    FJobId = ++FSubmitted;
  }
  FWake.notify_all();
}

void TSpeakerFitter::Work() {
  for (;;) {
    TSpeakerJob Job;
    std::uint64_t Id = 0;
    {
      std::unique_lock<std::mutex> Hold(FLock);
      FWake.wait(Hold, [this] { return FStop || FJob.has_value(); });
      if (FStop) return;
      Job = std::move(*FJob);
      FJob.reset();
      Id = FJobId;
    }
    TSpeakerFits Fits = Fit(Job);
    // Queued to this object: dropped by Qt when the fitter is gone before it runs.
    QMetaObject::invokeMethod(
        this, [this, Id, Fits = std::move(Fits)] { Deliver(Id, Fits); }, Qt::QueuedConnection);
  }
}

void TSpeakerFitter::Deliver(std::uint64_t Id, const TSpeakerFits& Fits) {
  // With jobs 1 and 2 submitted, the result of 1 finds FSubmitted at 2 and is dropped; FDelivered
  // is unchanged, so Pending stays true.
  if (Id != FSubmitted) return;  // a newer job is on its way
  FDelivered = Id;
  if (FOnFitted) FOnFitted(Fits);
}

TSpeakerFits TSpeakerFitter::Fit(const TSpeakerJob& Job) {
  TSpeakerFits Out;
  if (!Job.Live.empty()) Out.Live = speaker::FitCurve(Job.Live, Job.LiveOptions);
  if (Job.FitReference)
    Out.Reference = Job.Reference.empty() ? speaker::FitResult()
                                          : speaker::FitCurve(Job.Reference, Job.ReferenceOptions);
  else
    Out.Reference = Job.ReferenceFit;
  if (!Job.Second || Job.Live.empty()) return Out;
  if (!(Job.Amount > 0) || !(Job.Sd > 0)) {
    Out.Mechanical.error = "the added mass or box volume and Sd are needed";
    return Out;
  }
  // Grams to kilograms and litres to cubic metres share the factor 1e-3; cm^2 to m^2 is 1e-4, so
  // an Sd of 200 becomes 0.02.
  const long double Amount = Job.Amount * 1e-3L, Sd = Job.Sd * 1e-4L;
  Out.Mechanical = Job.Mass ? speaker::FromAddedMass(Out.Reference, Out.Live, Amount, Sd, Job.Air)
                            : speaker::FromClosedBox(Out.Reference, Out.Live, Amount, Sd, Job.Air);
  return Out;
}
