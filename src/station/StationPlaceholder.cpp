// An empty function that takes nothing, does nothing and returns nothing.
void stationPlaceholder() {}
