// The three standard descriptors at start-up. A program started with one of them closed would
// hand that number to the first file it opens, and its console text would go into that file
// (the temporary file, ahead of the data). Each closed one is therefore opened on /dev/null
// before anything else happens: the console text of such a run is lost, its data is not.
#pragma once

namespace narvo {

// False only when a closed descriptor could not be given to /dev/null.
bool occupyClosedStandardDescriptors();

}  // namespace narvo
