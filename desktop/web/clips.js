// The clips module of the pages; it plugs into TVL when it lands.
