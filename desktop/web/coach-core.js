// The coach-core module of the pages; it plugs into TVL when it lands.
