#include "services/job.h"

#include <algorithm>

#include "library/song.h"

double jobTimeoutFactor = 3.0;

Job::Job(Tonvale::Song* owner)
    : song(owner),
      timeout(static_cast<int>(std::max<int>(owner ? owner->duration : 0, 60) * jobTimeoutFactor)),
      path(owner ? owner->getFullPath() : std::wstring()), duration(owner ? owner->duration : 0) {}
