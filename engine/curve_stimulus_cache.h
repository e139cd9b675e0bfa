// The curve stimuli made so far, kept by their request: a stimulus depends only on the rate, the
// resolution and the range, and takes seconds to make at the finer resolutions, so a start with
// the same choice takes the one made before. Safe to use from several threads: the window makes
// a stimulus on a worker thread while it goes on handling events.
//
// New-module style (namespace, CamelCase functions, lowerCamel fields).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "engine/curve_stimulus.h"

namespace curve {

class StimulusCache {
 public:
  explicit StimulusCache(std::size_t capacity = 3) : fCapacity(capacity) {}

  // The stimulus for the request: the one kept, or made now (outside the lock, so that Has
  // answers meanwhile) and kept, the oldest making way. False with MakeStimulus's reason.
  bool Get(const StimulusRequest& request, Stimulus& out, std::string* error = nullptr);
  bool Has(const StimulusRequest& request) const;
  // How many stimuli were made (not taken from the cache).
  int Made() const;

 private:
  struct Kept {
    StimulusRequest request;
    Stimulus stimulus;
  };
  const Kept* Find(const StimulusRequest& request) const;

  mutable std::mutex fLock;
  std::size_t fCapacity;
  std::vector<Kept> fKept;  // oldest first
  int fMade = 0;
};

// The program's one cache.
StimulusCache& SharedStimuli();

}  // namespace curve
