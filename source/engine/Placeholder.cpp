// Defines one global integer, initialised to zero, and no functions.
int korvalinEnginePlaceholder = 0;
