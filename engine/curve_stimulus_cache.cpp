/*
 * Looks a request up under the lock, makes a missing stimulus with the lock released, then locks
 * again to store it, which is why the lookup is repeated before the insert.
 */
#include "engine/curve_stimulus_cache.h"

namespace curve {

namespace {

bool Same(const StimulusRequest& a, const StimulusRequest& b) {
  return a.sampleRate == b.sampleRate && a.perOctave == b.perOctave && a.from == b.from &&
         a.to == b.to;
}

}  // namespace

// The pointer leads into fKept, where an insert or erase can invalidate it, so callers hold fLock
// for as long as they use it.
const StimulusCache::Kept* StimulusCache::Find(const StimulusRequest& request) const {
  for (const Kept& k : fKept)
    if (Same(k.request, request)) return &k;
  return nullptr;
}

bool StimulusCache::Get(const StimulusRequest& request, Stimulus& out, std::string* error) {
  {
    const std::lock_guard<std::mutex> hold(fLock);
    if (const Kept* k = Find(request)) {
      out = k->stimulus;
      return true;
    }
  }
  Stimulus made;
  if (!MakeStimulus(request, made, error)) return false;
  const std::lock_guard<std::mutex> hold(fLock);
  ++fMade;
  // Two threads may have made the same one; keep it once.
  if (!Find(request)) {
    // Oldest means first inserted: a hit in Get does not move its entry back.
    if (fKept.size() >= fCapacity) fKept.erase(fKept.begin());
    fKept.push_back({request, made});
  }
  out = std::move(made);
  return true;
}

bool StimulusCache::Has(const StimulusRequest& request) const {
  const std::lock_guard<std::mutex> hold(fLock);
  return Find(request) != nullptr;
}

int StimulusCache::Made() const {
  const std::lock_guard<std::mutex> hold(fLock);
  return fMade;
}

StimulusCache& SharedStimuli() {
  static StimulusCache cache;
  return cache;
}

}  // namespace curve
