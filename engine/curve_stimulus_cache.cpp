#include "engine/curve_stimulus_cache.h"

namespace curve {

namespace {

bool Same(const StimulusRequest& a, const StimulusRequest& b) {
  return a.sampleRate == b.sampleRate && a.perOctave == b.perOctave && a.from == b.from &&
         a.to == b.to;
}

}  // namespace

const StimulusCache::Kept* StimulusCache::Find(const StimulusRequest& request) const {
  for (const Kept& k : kept_)
    if (Same(k.request, request)) return &k;
  return nullptr;
}

bool StimulusCache::Get(const StimulusRequest& request, Stimulus& out, std::string* error) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (const Kept* k = Find(request)) {
      out = k->stimulus;
      return true;
    }
  }
  Stimulus made;
  if (!MakeStimulus(request, made, error)) return false;
  const std::lock_guard<std::mutex> hold(lock_);
  ++made_;
  // Two threads may have made the same one; keep it once.
  if (!Find(request)) {
    if (kept_.size() >= capacity_) kept_.erase(kept_.begin());
    kept_.push_back({request, made});
  }
  out = std::move(made);
  return true;
}

bool StimulusCache::Has(const StimulusRequest& request) const {
  const std::lock_guard<std::mutex> hold(lock_);
  return Find(request) != nullptr;
}

int StimulusCache::Made() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return made_;
}

StimulusCache& SharedStimuli() {
  static StimulusCache cache;
  return cache;
}

}  // namespace curve
