/*
 * Hands the shell, the data folder and the shared status to the state layer's recount.
 */
#include "tasks/folder_peers.hpp"

namespace tvl::tasks {

void FolderPeers::refresh_clip_counts() const { state::refresh_clip_counts(*shell, data_dir, *status); }

}  // namespace tvl::tasks
