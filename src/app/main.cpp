#include <iostream>

// Until the windows exist, the program only tells what it is.
int main()
{
    std::cout << "Viverada " << VIVERADA_VERSION << "\n";
    return 0;
}
