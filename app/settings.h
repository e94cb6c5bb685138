// Settings compiled into the program.
#pragma once

// The project's web address, shown in the listen box after "Visit ".
constexpr char PROJECT_WEB_ADDRESS[] = "https://brplayer.example/";
