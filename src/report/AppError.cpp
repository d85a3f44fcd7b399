/*
 * Builds the error and keeps UTF-8 bytes for what().
 */
#include "report/AppError.h"

AppError::AppError(int number, QString description)
    : m_number(number), m_description(std::move(description)), m_what(m_description.toUtf8()) {}
