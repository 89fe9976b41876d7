#ifndef SHAPE_ARGIO_H
#define SHAPE_ARGIO_H

// Command-line argument functions shared by the toolbox's programs.
//
// Every function scans the argument vector from entry 1 up to its null entry. An option is found
// by substring: "-v" is also found in "-vxml". A pattern that begins with "-" is looked for only
// in arguments that themselves begin with "-", so a path such as "post-op/hippo-labels.nii" never
// switches on "-op" or "-label". The first matching argument decides and its value is the
// argument that follows it. A present option without a value prints
//   Error: ipGetArgument: argument value of option "<arg>" is missing!
// on the standard error stream and ends the program with status -1.
//
// Strings returned by ipGetStringArgument and ipGetBaseName are malloc'ed copies that the caller
// releases with free().

// 1 when an argument from entry 1 on contains the pattern, else 0.
int ipExistsArgument(const char** argv, const char* option);

// A new copy of the value that follows the option; a new copy of the default when the option is
// absent, or null for a null default.
char* ipGetStringArgument(const char** argv, const char* option, const char* defaultValue);

// The value that follows the option as a decimal integer (leading blanks, sign and the longest run
// of digits; the rest is ignored, no digits give 0, out-of-range values are clamped).
int ipGetIntArgument(const char** argv, const char* option, int defaultValue);

// The value that follows the option as a decimal real (as atof reads it).
double ipGetDoubleArgument(const char** argv, const char* option, double defaultValue);

// The value that follows the option as a 32-bit real: fatof of the text.
float ipGetFloatArgument(const char** argv, const char* option, float defaultValue);

// atof of the text, narrowed to a 32-bit real.
float fatof(const char* text);

// Splits one text such as "0.5,0.5,1.2" into at most maxCount reals; returns how many were written.
// Token characters are letters, digits and ".-+_"; blanks before a token are skipped; after a
// token exactly one character is skipped, whatever it is; an empty token counts as 0.
int ipExtractDoubleTokens(double* values, const char* text, int maxCount);

// A new copy of the file name cut at the first "." of its own name (the part after the last "/");
// the directory is kept: "./data/case1.gipl.gz" gives "./data/case1".
char* ipGetBaseName(const char* fileName);

#endif
