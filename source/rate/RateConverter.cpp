/*
 * Defines the converter interface's virtual destructor once, out of line.
 */
#include "RateConverter.h"

RateConverter::~RateConverter() = default;
