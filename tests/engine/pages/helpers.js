var helpersLoaded = true;
